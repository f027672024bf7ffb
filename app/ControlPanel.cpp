#include "app/ControlPanel.h"

#include "app/NumberEntry.h"
#include "display/ControlStyle.h"
#include "engine/EngineState.h"

#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

namespace obrelle {

namespace {

const wxColour kPanel(245, 247, 230);
const wxColour kPanelLight(252, 252, 242);

// The face keeps a 24-pixel row free for each slider. The toolkit's own
// heights vary with the desktop theme, so each control is centred vertically
// in its rectangle rather than stacked by a sizer.
constexpr int kRowHeight = 24;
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
    auto* slider = new wxSlider(pane, id ? id : wxID_ANY, value, 0, 100, wxPoint(0, 0), wxSize(rect.width, -1),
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
    auto* text = new wxTextCtrl(parent, id ? id : wxID_ANY, wxString::Format("%d", value), wxPoint(x, rowY + 1),
                                wxSize(kTextWidth, kTextHeight), wxTE_PROCESS_ENTER);
    applyControlStyle(text);
    // The field sits one pixel below its slider, centred in the same row.
    centreIn(text, wxRect(x, rowY + 1, kTextWidth, kTextHeight));
    return text;
}

void showValue(wxTextCtrl* text, int32_t value)
{
    text->SetValue(wxString::Format("%d", value));
}

} // namespace

ControlPanel::ControlPanel(wxWindow& window, EngineState& engine) : window_(window), engine_(engine) {}

void ControlPanel::build()
{
    for (const Parameter& p : kParameters) {
        const Control control = p.control;
        const FacePlace& at = p.place;
        wxSlider* slider = makeSlider(&window_, p.sliderId, value(control), wxRect(at.x, at.y, at.width, kRowHeight),
                                      at.lightPane ? kPanelLight : kPanel);
        sliders_[index(control)] = slider;
        // Bound on the window, as its own event table would: a notification
        // reaches it after the slider's and its pane's own handling.
        window_.Bind(wxEVT_SLIDER, [this, control](wxCommandEvent& event) { onSlider(control, event); },
                     slider->GetId());
        if (at.fieldX == 0)
            continue;
        wxTextCtrl* field = makeField(&window_, p.textId, value(control), at.fieldX, at.y);
        fields_[index(control)] = field;
        window_.Bind(wxEVT_TEXT, &ControlPanel::onTextChanged, field->GetId());
        window_.Bind(wxEVT_TEXT_ENTER, [this, control](wxCommandEvent& event) { onEnter(control, event); },
                     field->GetId());
    }
}

// A slider moved from here sends no notification; setting a field's text sends
// a change notification, which onTextChanged lets pass.
void ControlPanel::apply(Control control, int32_t value, bool updateControls)
{
    parameter(control).apply(engine_, value);
    if (!updateControls)
        return;
    if (wxSlider* s = slider(control))
        s->SetValue(value);
    if (wxTextCtrl* f = field(control))
        showValue(f, value);
}

void ControlPanel::moveAsUser(Control control, int32_t value)
{
    if (wxSlider* s = slider(control))
        s->SetValue(value);
    values_.*parameter(control).value = value;
    if (wxTextCtrl* f = field(control))
        showValue(f, value);
    apply(control, value, false);
}

void ControlPanel::setValues(const ControlValues& values)
{
    values_ = values;
    for (const Parameter& p : kParameters)
        apply(p.control, values_.*p.value, true);
}

// A slider's move rewrites its field; Start and End have none.
void ControlPanel::onSlider(Control control, wxCommandEvent& event)
{
    const int32_t value = event.GetInt();
    values_.*parameter(control).value = value;
    if (wxTextCtrl* f = field(control))
        showValue(f, value);
    apply(control, value, false);
}

// Enter in a field moves its slider and leaves the text as typed.
void ControlPanel::onEnter(Control control, wxCommandEvent& event)
{
    // As UTF-8: the locale's own encoding may not hold what the user typed.
    const int32_t value = clampToControlRange(readLeadingNumber(field(control)->GetValue().utf8_string()));
    values_.*parameter(control).value = value;
    slider(control)->SetValue(value);
    apply(control, value, false);
    event.Skip();
}

void ControlPanel::onTextChanged(wxCommandEvent& event)
{
    event.Skip();
}

} // namespace obrelle
