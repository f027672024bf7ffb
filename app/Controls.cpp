// The parameter controls: sliders and number fields over the face, and the
// apply operations that carry a value to the engine.
#include "app/Ids.h"
#include "app/MurkwellWindow.h"
#include "presets/PresetChoice.h"
#include "app/NumberEntry.h"
#include "display/ControlStyle.h"

#include <wx/panel.h>

namespace obrelle {

namespace {

const wxColour kPanel(245, 247, 230);
const wxColour kPanelLight(252, 252, 242);

// The face keeps these rectangles free for the controls. The toolkit's own
// heights vary with the desktop theme, so each control is centred vertically
// in its rectangle rather than stacked by a sizer.
const wxRect kWaveformRect(125, 98, 500, 200);
const wxRect kStartRect(112, 299, 525, 24);
const wxRect kEndRect(112, 323, 525, 24);
constexpr int kRowY[] = {377, 421, 465};
constexpr int kLeftSliderX = 55;
constexpr int kLeftTextX = 340;
constexpr int kRightSliderX = 380;
constexpr int kRightTextX = 665;
constexpr int kPairSliderWidth = 275;
constexpr int kTextWidth = 30;
constexpr int kTextHeight = 21;

void centreIn(wxWindow* control, const wxRect& rect)
{
    const int height = control->GetSize().GetHeight();
    control->SetSize(rect.x, rect.y + (rect.height - height) / 2, rect.width, height);
}

// A slider draws on its parent's surface, and the face is painted over that
// surface; so each slider sits on a small pane of its own, in its colour.
wxSlider* makeSlider(wxWindow* parent, int id, int value, const wxRect& rect, const wxColour& background)
{
    auto* pane = new wxPanel(parent, wxID_ANY, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE);
    pane->SetBackgroundColour(background);
    auto* slider = new wxSlider(pane, id, value, 0, 100, wxPoint(0, 0), wxSize(rect.width, -1),
                                wxSL_HORIZONTAL | wxBORDER_NONE);
    // Styled after creation, so its height is asked again under the new style.
    applyControlStyle(slider);
    slider->InvalidateBestSize();
    const int height = slider->GetBestSize().GetHeight();
    slider->SetSize(rect.width, height);
    pane->SetSize(rect.x, rect.y + (rect.height - height) / 2, rect.width, height);
    return slider;
}

wxTextCtrl* makeField(wxWindow* parent, int id, int32_t value, int x, int rowY)
{
    // Enter must be reported: GTK only does so on request.
    auto* text = new wxTextCtrl(parent, id, wxString::Format("%d", value), wxPoint(x, rowY + 1),
                                wxSize(kTextWidth, kTextHeight), wxTE_PROCESS_ENTER);
    applyControlStyle(text);
    // The field sits one pixel below its slider, centred in the same row.
    centreIn(text, wxRect(x, rowY + 1, kTextWidth, kTextHeight));
    return text;
}

} // namespace

void MurkwellWindow::buildControls()
{
    waveformView = new wxStaticBitmap(this, ids::waveformView, cloudBitmap, kWaveformRect.GetPosition(),
                                      kWaveformRect.GetSize(), 0, "staticBitmap");
    startSlider = makeSlider(this, ids::startSlider, 0, kStartRect, kPanel);
    endSlider = makeSlider(this, ids::endSlider, 100, kEndRect, kPanel);

    auto pair = [this](int row, int sliderId, int textId, int32_t value, int sliderX, int textX,
                       const wxColour& background, wxSlider*& slider, wxTextCtrl*& text) {
        slider = makeSlider(this, sliderId, value, wxRect(sliderX, kRowY[row], kPairSliderWidth, 24), background);
        text = makeField(this, textId, value, textX, kRowY[row]);
    };
    pair(0, ids::grainRateSlider, ids::grainRateText, grainRateValue, kLeftSliderX, kLeftTextX, kPanel,
         grainRateSlider, grainRateText);
    pair(0, ids::grainSizeSlider, ids::grainSizeText, grainSizeValue, kRightSliderX, kRightTextX, kPanelLight,
         grainSizeSlider, grainSizeText);
    pair(1, ids::bufferRateSlider, ids::bufferRateText, bufferRateValue, kLeftSliderX, kLeftTextX, kPanel,
         bufferRateSlider, bufferRateText);
    pair(1, ids::scanRateSlider, ids::scanRateText, scanRateValue, kRightSliderX, kRightTextX, kPanelLight,
         scanRateSlider, scanRateText);
    pair(2, ids::jitterSlider, ids::jitterText, jitterValue, kLeftSliderX, kLeftTextX, kPanel, jitterSlider,
         jitterText);
    pair(2, ids::ampLevelSlider, ids::ampLevelText, ampLevelValue, kRightSliderX, kRightTextX, kPanelLight,
         ampLevelSlider, ampLevelText);

    presetChoice = new wxChoice(this, ids::presetChoice, wxPoint(20, 525), wxSize(150, -1), presetNames);
    presetChoice->SetBackgroundColour(kPanel);
    setUpPresetChoice(presetChoice);
    // Keep the list inside the window: its default height may not fit below 525.
    const int choiceHeight = presetChoice->GetSize().GetHeight();
    presetChoice->Move(20, std::min(525, 550 - choiceHeight));
}

void MurkwellWindow::showValue(wxTextCtrl* text, int32_t value)
{
    text->SetValue(wxString::Format("%d", value));
}

int32_t MurkwellWindow::enteredValue(const wxTextCtrl* text)
{
    // As UTF-8: the locale's own encoding may not hold what the user typed.
    return clampToControlRange(readLeadingNumber(text->GetValue().utf8_string()));
}

// Apply operations. A slider moved from here sends no notification; setting a
// field's text sends a change notification, which onTextChanged lets pass.
void MurkwellWindow::applyStart(int32_t value, bool updateControls)
{
    obrelle::applyStart(engine, value);
    if (updateControls)
        startSlider->SetValue(value);
}

void MurkwellWindow::applyEnd(int32_t value, bool updateControls)
{
    obrelle::applyEnd(engine, value);
    if (updateControls)
        endSlider->SetValue(value);
}

#define OBRELLE_PAIR_APPLY(Name, slider, text)                                                                         \
    void MurkwellWindow::apply##Name(int32_t value, bool updateControls)                                               \
    {                                                                                                                  \
        obrelle::apply##Name(engine, value);                                                                           \
        if (updateControls) {                                                                                          \
            slider->SetValue(value);                                                                                   \
            showValue(text, value);                                                                                    \
        }                                                                                                              \
    }

OBRELLE_PAIR_APPLY(GrainRate, grainRateSlider, grainRateText)
OBRELLE_PAIR_APPLY(GrainSize, grainSizeSlider, grainSizeText)
OBRELLE_PAIR_APPLY(BufferRate, bufferRateSlider, bufferRateText)
OBRELLE_PAIR_APPLY(ScanRate, scanRateSlider, scanRateText)
OBRELLE_PAIR_APPLY(Jitter, jitterSlider, jitterText)
OBRELLE_PAIR_APPLY(AmpLevel, ampLevelSlider, ampLevelText)

// Handlers: a slider's move rewrites its field; Enter in a field moves its
// slider and leaves the text as typed.
#define OBRELLE_PAIR_HANDLERS(Name, valueField, slider, text)                                                          \
    void MurkwellWindow::on##Name##Slider(wxCommandEvent& event)                                                       \
    {                                                                                                                  \
        const int32_t value = event.GetInt();                                                                          \
        valueField = value;                                                                                            \
        showValue(text, value);                                                                                        \
        apply##Name(value, false);                                                                                     \
    }                                                                                                                  \
    void MurkwellWindow::on##Name##Enter(wxCommandEvent& event)                                                        \
    {                                                                                                                  \
        const int32_t value = enteredValue(text);                                                                      \
        valueField = value;                                                                                            \
        slider->SetValue(value);                                                                                       \
        apply##Name(value, false);                                                                                     \
        event.Skip();                                                                                                  \
    }

OBRELLE_PAIR_HANDLERS(GrainRate, grainRateValue, grainRateSlider, grainRateText)
OBRELLE_PAIR_HANDLERS(GrainSize, grainSizeValue, grainSizeSlider, grainSizeText)
OBRELLE_PAIR_HANDLERS(BufferRate, bufferRateValue, bufferRateSlider, bufferRateText)
OBRELLE_PAIR_HANDLERS(ScanRate, scanRateValue, scanRateSlider, scanRateText)
OBRELLE_PAIR_HANDLERS(Jitter, jitterValue, jitterSlider, jitterText)
OBRELLE_PAIR_HANDLERS(AmpLevel, ampLevelValue, ampLevelSlider, ampLevelText)

void MurkwellWindow::onStartSlider(wxCommandEvent& event)
{
    startValue = event.GetInt();
    applyStart(startValue, false);
}

void MurkwellWindow::onEndSlider(wxCommandEvent& event)
{
    endValue = event.GetInt();
    applyEnd(endValue, false);
}

void MurkwellWindow::onTextChanged(wxCommandEvent& event)
{
    event.Skip();
}

} // namespace obrelle
