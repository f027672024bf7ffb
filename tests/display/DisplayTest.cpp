// What the user sees and touches on the face: the number fields read what is
// typed into them, the face's style stays on the face, and the waveform view
// shows the sound (or nothing, once a load has failed).
#include "tests/support/GuiSupport.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"
#include "display/Waveform.h"
#include "engine/EngineState.h"

#include "tests/support/HostileFiles.h"
#include "tests/support/TempDir.h"

#include <wx/frame.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::pumpEvents;
using testing::TempDir;

// Types UTF-8 text through the X server, as a keyboard would, into the
// window that has the focus. The toolkit's own simulator only knows the keys
// of the current layout; xdotool maps any other character to a spare key.
// It maps such a key only while it presses it, so the window must take each
// key while xdotool runs: it runs beside the test, which keeps the events
// flowing until it is done.
void typeText(const std::string& text)
{
    const TempDir dir;
    const std::string done = dir.file("typed");
    const std::string command = "(xdotool type --delay 40 -- '" + text + "'; touch '" + done + "') &";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (int i = 0; i < 200 && !std::filesystem::exists(done); ++i)
        pumpEvents(10);
    ASSERT_TRUE(std::filesystem::exists(done)) << command;
}

// Typed for real into the Grain Size field, then Enter: the field reads the
// leading number, whatever follows it, and keeps the text as typed.
TEST(NumberFields, TypedTextAndEnterSetTheValue)
{
    MurkwellWindow& w = mainWindow();
    auto* field = dynamic_cast<wxTextCtrl*>(w.FindWindow(ids::grainSizeText));
    auto* slider = dynamic_cast<wxSlider*>(w.FindWindow(ids::grainSizeSlider));
    ASSERT_TRUE(field && slider);
    const struct {
        const char* typed;  // UTF-8
        int32_t value;
    } cases[] = {
        {"42é", 42}, {"42 €", 42}, {"37°", 37}, {"150", 100}, {"-5", 0},   {"abc", 0},
        {"  42", 42}, {"9½", 9},   {"€5", 0},   {"", 0},      {"77", 77},
    };
    w.Raise();
    wxUIActionSimulator sim;
    for (const auto& c : cases) {
        // From a known value, so that a field that ignored the typing shows.
        w.setControlValues([&] {
            ControlValues v = w.controlValues();
            v.grainSize = 55;
            return v;
        }());
        field->SetFocus();
        field->SelectAll();
        pumpEvents(30);
        const wxString typed = wxString::FromUTF8(c.typed);
        if (typed.empty())
            sim.Char(WXK_BACK);
        else
            typeText(c.typed);
        pumpEvents(50);
        ASSERT_EQ(field->GetValue(), typed) << "typing did not reach the field: " << c.typed;
        sim.Char(WXK_RETURN);
        pumpEvents(50);
        EXPECT_EQ(w.controlValues().grainSize, c.value) << c.typed;
        EXPECT_EQ(slider->GetValue(), c.value) << c.typed;
        EXPECT_EQ(w.engineState().grainSize.load(), grainSizeFor(c.value)) << c.typed;
        EXPECT_EQ(field->GetValue(), typed) << c.typed;  // left as typed
    }
}

// The height GTK asks for a control, and its background colour, under the
// style that applies to it.
int naturalHeight(wxWindow* control)
{
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(control->GetHandle(), &minimum, &natural);
    return natural;
}

std::string backgroundOf(wxWindow* control)
{
    GtkStyleContext* style = gtk_widget_get_style_context(control->GetHandle());
    GdkRGBA* colour = nullptr;
    gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &colour,
                          nullptr);
    char text[32];
    std::snprintf(text, sizeof text, "%d,%d,%d", static_cast<int>(std::lround(colour->red * 255)),
                  static_cast<int>(std::lround(colour->green * 255)), static_cast<int>(std::lround(colour->blue * 255)));
    gdk_rgba_free(colour);
    return text;
}

// The face's fields and sliders have the face's look; a dialog's field and
// the controls of any other window keep the desktop theme's.
TEST(ControlStyle, StaysOnTheFacesControls)
{
    MurkwellWindow& w = mainWindow();
    wxWindow* faceField = w.FindWindow(ids::ampLevelText);
    wxWindow* faceSlider = w.FindWindow(ids::ampLevelSlider);
    ASSERT_TRUE(faceField && faceSlider);
    EXPECT_EQ(backgroundOf(faceField), "253,253,246");
    EXPECT_EQ(faceField->GetSize(), wxSize(30, 21));

    // A text-entry dialog like the one that asks for a preset's name (not shown).
    wxTextEntryDialog dialog(nullptr, "Enter a name for this preset", "Preset Name");
    wxTextCtrl* dialogField = nullptr;
    for (wxWindow* child : dialog.GetChildren())
        if (auto* text = dynamic_cast<wxTextCtrl*>(child))
            dialogField = text;
    ASSERT_TRUE(dialogField);

    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    auto* plainField = new wxTextCtrl(other, wxID_ANY, "42");
    auto* plainSlider = new wxSlider(other, wxID_ANY, 50, 0, 100);

    // What the theme gives a field, as against the face's small one.
    EXPECT_NE(backgroundOf(dialogField), backgroundOf(faceField));
    EXPECT_NE(backgroundOf(plainField), backgroundOf(faceField));
    EXPECT_GT(naturalHeight(dialogField), naturalHeight(faceField) + 4);
    EXPECT_EQ(naturalHeight(dialogField), naturalHeight(plainField));
    EXPECT_NE(naturalHeight(plainSlider), naturalHeight(faceSlider));
    other->Destroy();
    pumpEvents(10);
}

std::string colourAt(const wxImage& image, int x, int y)
{
    return std::to_string(image.GetRed(x, y)) + "," + std::to_string(image.GetGreen(x, y)) + "," +
           std::to_string(image.GetBlue(x, y));
}

const char* const kLine = "224,227,195";
const char* const kGround = "158,167,54";

// Two seconds at 44.1 kHz: left a full-level steady 1 kHz tone, right two
// tones at a fifth of full level each, so the peak is the left channel's.
std::string writeTones(const TempDir& dir)
{
    std::vector<short> data;
    for (int f = 0; f < 88200; ++f) {
        const double t = f / 44100.0;
        data.push_back(static_cast<short>(std::lround(32767.0 * std::sin(2 * M_PI * 1000.0 * t))));
        data.push_back(static_cast<short>(
            std::lround(6553.0 * std::sin(2 * M_PI * 440.0 * t) + 6553.0 * std::sin(2 * M_PI * 660.0 * t))));
    }
    const std::string path = dir.file("tones.wav");
    EXPECT_TRUE(testing::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, data));
    return path;
}

// Every column of the drawn view shows the whole swing of each channel: the
// full-level left tone fills the upper lane (and, at the scale of 100 pixels
// per peak, reaches into the lower one); the right channel swings about 40
// pixels either side of y 150 and no further.
TEST(WaveformView, EveryColumnShowsTheSoundsSwing)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    w.loadSourceSound(writeTones(dir));
    ASSERT_NE(w.engineState().samples16, nullptr);
    pumpEvents(20);
    const wxImage drawn = w.waveform()->GetBitmap().ConvertToImage();
    ASSERT_EQ(drawn.GetSize(), wxSize(500, 200));
    int misses = 0;
    for (int x = 0; x < 500; ++x) {
        for (const int y : {0, 25, 50, 75, 100, 125, 140, 150, 160}) {
            if (colourAt(drawn, x, y) != kLine && ++misses < 10)
                ADD_FAILURE() << "no trace at " << x << ", " << y;
        }
        for (const int y : {195, 199}) {
            if (colourAt(drawn, x, y) != kGround && ++misses < 10)
                ADD_FAILURE() << "trace beyond the right channel's swing at " << x << ", " << y;
        }
    }
    EXPECT_EQ(misses, 0);
    testing::sendMenu(ids::stopGrains);
}


TEST(WaveformView, SilenceDrawsTheTwoCentreLines)
{
    const std::vector<int16_t> quiet(2 * 600, 0);
    const wxImage image = drawWaveformBitmap(summarizeWaveform(quiet.data(), 600, kWaveformWidth)).ConvertToImage();
    ASSERT_EQ(image.GetSize(), wxSize(500, 200));
    for (const int x : {0, 250, 499}) {
        EXPECT_EQ(colourAt(image, x, 50), kLine) << x;
        EXPECT_EQ(colourAt(image, x, 150), kLine) << x;
        for (const int y : {0, 49, 51, 100, 149, 151, 199})
            EXPECT_EQ(colourAt(image, x, y), kGround) << x << ", " << y;
    }
}

// A load that fails leaves no sound in memory: the view must not go on
// showing the previous one as if it were loaded.
TEST(WaveformView, AFailedLoadLeavesTheEmptyView)
{
    MurkwellWindow& w = mainWindow();
    TempDir dir;
    const std::string tones = writeTones(dir);
    int failures = 0;
    for (const testing::HostileFile& c : testing::hostileFiles()) {
        if (c.reads)
            continue;
        ++failures;
        w.loadSourceSound(tones);
        ASSERT_FALSE(w.waveform()->GetBitmap().IsSameAs(w.cloudPicture())) << c.name;
        wxTEST_DIALOG(w.loadSourceSound(wxString::FromUTF8(c.make(dir))), ExpectMessage(c.windowMessage));
        EXPECT_EQ(w.engineState().samples16, nullptr) << c.name;
        EXPECT_TRUE(w.waveform()->GetBitmap().IsSameAs(w.cloudPicture())) << c.name;
    }
    EXPECT_GE(failures, 3);  // files that cannot be opened and files that cannot be read
}

} // namespace
} // namespace obrelle
