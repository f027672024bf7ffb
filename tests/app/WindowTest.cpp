// The main window: menus, commands, controls, the face and the about box.
#include "tests/support/GuiSupport.h"

#include "about/AboutObrelle.h"
#include "app/Ids.h"
#include "app/MurkwellWindow.h"
#include "app/NumberEntry.h"
#include "display/HotSpots.h"
#include "display/Pictures.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/slider.h>

#include <climits>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::pumpEvents;
using testing::sendMenu;
using testing::TempDir;

// Each case sits on or just outside a spot's edge. Browse is hit at (125, 64) and (223, 89) but
// missed at x 124 and 224 and at y 63 and 90, so its rectangle is x 125..223 and y 64..89 with
// every side inclusive. The same pairing of last-in and first-out points pins start, stop, clip,
// limiter and both preset buttons.
TEST(HotSpots, EdgesAreInclusiveAndTestedInOrder)
{
    const struct {
        int x, y;
        HotSpot spot;
    } cases[] = {
        {125, 64, HotSpot::browse},  {223, 89, HotSpot::browse},  {124, 64, HotSpot::none},
        {224, 64, HotSpot::none},    {125, 90, HotSpot::none},    {125, 63, HotSpot::none},
        {326, 70, HotSpot::start},   {424, 70, HotSpot::start},   {425, 70, HotSpot::none},
        {325, 70, HotSpot::none},    {527, 70, HotSpot::stop},    {623, 70, HotSpot::stop},
        {624, 70, HotSpot::none},    {480, 448, HotSpot::none},   {480, 449, HotSpot::clip},
        {480, 462, HotSpot::clip},   {480, 463, HotSpot::none},   {467, 455, HotSpot::clip},
        {501, 455, HotSpot::clip},   {502, 455, HotSpot::none},   {518, 449, HotSpot::limiter},
        {563, 462, HotSpot::limiter}, {564, 455, HotSpot::none},  {517, 455, HotSpot::none},
        {179, 530, HotSpot::none},   {180, 530, HotSpot::presetAdd}, {191, 543, HotSpot::presetAdd},
        {201, 530, HotSpot::none},   {202, 530, HotSpot::presetRemove}, {213, 543, HotSpot::presetRemove},
        {214, 530, HotSpot::none},   {202, 544, HotSpot::none},
    };
    // The point is printed so that a failing case names the exact edge that moved.
    for (const auto& c : cases)
        EXPECT_EQ(hotSpotAt(c.x, c.y), c.spot) << c.x << ", " << c.y;
}

// One expected menu entry. An id of 0 checks only that the item is a separator, and -1 checks only
// its label, its empty help and accelerator, and that it is a submenu, so kind, checked and
// enabled are ignored for both.
struct ItemSpec {
    int id;  // 0 for a separator, -1 for a submenu
    const char* label;
    wxItemKind kind;
    bool checked;
    // Defaults to true, so only disabled items need a fifth field.
    bool enabled = true;
};

// Compares a menu position by position against the specs. A wrong item count stops this helper
// through ASSERT_EQ, but the calling test goes on to its next check.
void expectItems(wxMenu* menu, const std::vector<ItemSpec>& items, const std::string& where)
{
    ASSERT_EQ(menu->GetMenuItemCount(), items.size()) << where;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const wxMenuItem* item = menu->FindItemByPosition(i);
        const ItemSpec& want = items[i];
        if (want.id == 0) {
            EXPECT_TRUE(item->IsSeparator()) << where << " " << i;
            continue;
        }
        EXPECT_EQ(item->GetItemLabelText().ToStdString(), want.label) << where;
        // Every item, submenus included, must carry no help string and no accelerator.
        EXPECT_TRUE(item->GetHelp().empty()) << want.label;
        EXPECT_TRUE(item->GetAccel() == nullptr) << want.label;
        if (want.id == -1) {
            EXPECT_TRUE(item->IsSubMenu()) << want.label;
            continue;
        }
        EXPECT_EQ(item->GetId(), want.id) << want.label;
        EXPECT_EQ(item->GetKind(), want.kind) << want.label;
        // A spec that marks a non-checkable item as checked fails here instead of being silently
        // ignored.
        if (item->IsCheckable())
            EXPECT_EQ(item->IsChecked(), want.checked) << want.label;
        else
            EXPECT_FALSE(want.checked) << want.label;
        EXPECT_EQ(item->IsEnabled(), want.enabled) << want.label;
    }
}

// Menu positions count separators, so reordering a menu breaks both the expectItems lists and the
// FindItemByPosition lookups that reach its submenus.
TEST(Menus, TreeLabelsIdsKindsAndInitialChecks)
{
    wxMenuBar* bar = mainWindow().GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    const char* titles[] = {"Fissile Materials", "Implosion Method", "Chain Reaction", "Mayday"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(bar->GetMenuLabelText(i).ToStdString(), titles[i]);

    // What needs a live or a frozen buffer is offered only with one.
    expectItems(bar->GetMenu(0),
                {{ids::browseForAudio, "Browse for Audio", wxITEM_NORMAL, false},
                 {ids::liveInput, "Live Input", wxITEM_NORMAL, false},
                 {ids::saveFrozenSound, "Save Frozen Sound...", wxITEM_NORMAL, false, false}},
                "fissile");
    // In order, positions 3, 4, 6 and 9 here are Buffer Size, Output Device, Live Buffer Length
    // and OSC Control, which the lookups below rely on.
    expectItems(bar->GetMenu(1),
                {{ids::output16Bit, "16 Bit Output", wxITEM_RADIO, true},
                 {ids::output24Bit, "24 Bit Output", wxITEM_RADIO, false},
                 {0, "", wxITEM_SEPARATOR, false},
                 {-1, "Buffer Size", wxITEM_NORMAL, false},
                 {-1, "Output Device", wxITEM_NORMAL, false},
                 {0, "", wxITEM_SEPARATOR, false},
                 {-1, "Live Buffer Length", wxITEM_NORMAL, false},
                 {-1, "Input Device", wxITEM_NORMAL, false},
                 {0, "", wxITEM_SEPARATOR, false},
                 {-1, "OSC Control", wxITEM_NORMAL, false}},
                "implosion");
    expectItems(bar->GetMenu(1)->FindItemByPosition(9)->GetSubMenu(),
                {{ids::oscListen, "Listen for OSC", wxITEM_CHECK, false},
                 {ids::oscPort, "Port (7770)...", wxITEM_NORMAL, false}},
                "OSC control");
    expectItems(bar->GetMenu(1)->FindItemByPosition(6)->GetSubMenu(),
                {{ids::liveBuffer5, "5 Seconds", wxITEM_RADIO, false},
                 {ids::liveBuffer10, "10 Seconds", wxITEM_RADIO, true},
                 {ids::liveBuffer20, "20 Seconds", wxITEM_RADIO, false},
                 {ids::liveBuffer30, "30 Seconds", wxITEM_RADIO, false},
                 {ids::liveBuffer60, "60 Seconds", wxITEM_RADIO, false}},
                "live buffer length");
    // Then the devices found on this machine, which vary.
    const wxMenuItem* byDefault = bar->GetMenu(1)->FindItemByPosition(4)->GetSubMenu()->FindItemByPosition(0);
    // Only the first Output Device entry is checked, because the entries after it are whatever
    // devices this machine has.
    EXPECT_EQ(byDefault->GetItemLabelText().ToStdString(), "Default");
    EXPECT_TRUE(byDefault->IsRadio() && byDefault->IsChecked());
    expectItems(bar->GetMenu(1)->FindItemByPosition(3)->GetSubMenu(),
                {{ids::buffer1, "1 Samples", wxITEM_RADIO, false},
                 {ids::buffer2, "2 Samples", wxITEM_RADIO, false},
                 {ids::buffer4, "4 Samples", wxITEM_RADIO, false},
                 {ids::buffer8, "8 Samples", wxITEM_RADIO, false},
                 {ids::buffer16, "16 Samples", wxITEM_RADIO, false},
                 {ids::buffer32, "32 Samples", wxITEM_RADIO, false},
                 {ids::buffer64, "64 Samples", wxITEM_RADIO, true},
                 {ids::buffer128, "128 Samples", wxITEM_RADIO, false},
                 {ids::buffer256, "256 Samples", wxITEM_RADIO, false},
                 {ids::buffer512, "512 Samples", wxITEM_RADIO, false},
                 {ids::buffer1024, "1024 Samples", wxITEM_RADIO, false}},
                "buffer size");
    expectItems(bar->GetMenu(2),
                {{ids::startGrains, "Start Grains", wxITEM_NORMAL, false},
                 {ids::stopGrains, "Stop Grains", wxITEM_NORMAL, false},
                 {ids::record, "Record", wxITEM_NORMAL, false},
                 {ids::stopRecording, "Stop Recording", wxITEM_NORMAL, false},
                 {ids::freeze, "Freeze", wxITEM_NORMAL, false, false}},
                "chain reaction");
    expectItems(bar->GetMenu(3),
                {{ids::help, "Help", wxITEM_NORMAL, false},
                 {ids::website, "Obrelle Website", wxITEM_NORMAL, false},
                 {0, "", wxITEM_SEPARATOR, false},
                 {ids::aboutObrelle, "About Obrelle", wxITEM_NORMAL, false}},
                "mayday");

    // Checking one radio item moves the mark within its group only.
    bar->Check(ids::output24Bit, true);
    // Checking 24 bit cleared 16 bit but left buffer64 checked, so each radio group keeps its own
    // mark.
    EXPECT_FALSE(bar->IsChecked(ids::output16Bit));
    EXPECT_TRUE(bar->IsChecked(ids::buffer64));
    // Puts the initial mark back, so later tests see the menu as it starts.
    bar->Check(ids::output16Bit, true);
}

// The cases run in order and each inherits the state of the one before. After 24 bit the frames
// are still 64, so the first case expects (3, 64). The 16-bit case keeps the 1024 left by
// buffer1024 and expects (2, 1024). The last case restores 64.
TEST(Menus, OutputSettingsAreStoredForTheNextLoad)
{
    const struct {
        int id;
        int32_t bitDepth;
        int32_t frames;
    } cases[] = {
        {ids::output24Bit, 3, 64}, {ids::buffer1, 3, 1},       {ids::buffer2, 3, 2},
        {ids::buffer4, 3, 4},      {ids::buffer8, 3, 8},       {ids::buffer16, 3, 16},
        {ids::buffer32, 3, 32},    {ids::buffer128, 3, 128},   {ids::buffer256, 3, 256},
        {ids::buffer512, 3, 512},  {ids::buffer1024, 3, 1024}, {ids::output16Bit, 2, 1024},
        {ids::buffer64, 2, 64},
    };
    for (const auto& c : cases) {
        sendMenu(c.id);
        EXPECT_EQ(mainWindow().outputBitDepthSetting(), c.bitDepth) << c.id;
        EXPECT_EQ(mainWindow().framesPerBufferSetting(), c.frames) << c.id;
        // No sound is loaded here, so a settings change never leaves a stream ready.
        EXPECT_FALSE(mainWindow().isStreamReady());
    }
    // Start and Stop with nothing loaded do nothing, silently.
    sendMenu(ids::startGrains);
    sendMenu(ids::stopGrains);
    EXPECT_FALSE(mainWindow().isStreamRunning());
}

// The about box, as the menu shows it: closed by the test as by its close box.
class ExpectAboutBox : public wxExpectModalBase<AboutObrelle, ExpectAboutBox> {
protected:
    // Checks the box as the menu built it, then returns wxID_CANCEL as the modal result, which
    // ends its modal loop as the close box would.
    int OnInvoked(AboutObrelle* box) const override
    {
        EXPECT_EQ(box->GetTitle().ToStdString(), "About Obrelle");
        EXPECT_EQ(box->GetClientSize().GetWidth(), 500);
        EXPECT_EQ(box->GetId(), ids::aboutBox);
        return wxID_CANCEL;
    }
};

TEST(Menus, HelpLinksAndAboutBox)
{
    std::vector<std::string> opened;
    // The launcher is replaced by a recorder that reports success, so nothing opens and each
    // requested address is kept in order. Every call must pass flags of 0.
    launchBrowser = [&](const wxString& address, int flags) {
        EXPECT_EQ(flags, 0);
        opened.push_back(address.ToStdString());
        return true;
    };
    sendMenu(ids::help);
    // Help is sent twice, and both calls must give the same FAQ address.
    sendMenu(ids::help);
    sendMenu(ids::website);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], faqPageAddress().ToStdString());
    EXPECT_EQ(opened[1], opened[0]);
    EXPECT_NE(opened[0].find("/obrelle/faq.html"), std::string::npos);
    // The website address must end with a slash.
    EXPECT_EQ(opened[2].back(), '/');

    // wxTEST_DIALOG runs the menu command and matches the modal it shows against ExpectAboutBox.
    wxTEST_DIALOG(sendMenu(ids::aboutObrelle), ExpectAboutBox());
}

TEST(Failures, AHelpLinkThatCannotOpenNamesItsAddress)
{
    // A launcher that fails makes each link show a message naming its own address instead of
    // opening a page.
    launchBrowser = [](const wxString&, int) { return false; };
    const auto said = [](const wxString& address) {
        return "Could not open a web browser for " + address + ". Copy the address into a browser to read the page.";
    };
    wxTEST_DIALOG(sendMenu(ids::help), ExpectMessage(said(faqPageAddress())));
    wxTEST_DIALOG(sendMenu(ids::website), ExpectMessage(said(productSiteAddress())));
    // Restores a launcher that reports success, so later tests do not meet these messages.
    launchBrowser = [](const wxString&, int) { return true; };
}

// The device refuses the sound's rate: it is opened at its own and sent the
// cloud converted, with no message (a device that cannot be opened at all
// still says why: see SoundPath and Server).
TEST(Failures, ASoundAtARateTheDeviceRefusesStillPlays)
{
    // Playback needs the virtual capture device, so without it the test is skipped instead of
    // failing.
    if (testing::capturePath().empty())
        GTEST_SKIP() << "needs the virtual sound card";
    TempDir dir;
    const std::vector<short> silence(2000, 0);
    // A short silent 16-bit PCM WAV of 2000 zero samples, written with the rate the comment above
    // says the device refuses.
    ASSERT_TRUE(testing::writeSound(dir.file("low.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 100, silence));
    mainWindow().loadSourceSound(dir.file("low.wav"));
    EXPECT_TRUE(mainWindow().isStreamReady());
    EXPECT_TRUE(mainWindow().isStreamRunning());
    // Stops the stream, so it does not keep running into later tests.
    sendMenu(ids::stopGrains);
}

TEST(AboutBox, FitsItsPictureAndCannotBeResized)
{
    // The one version, CMake's project version, is what the box says.
    EXPECT_EQ(std::string(aboutText), std::string("Obrelle ") + OBRELLE_VERSION);
    // The box is asked for 400x300 yet must report a client width of 500, so its size comes from
    // its picture and not from the size requested.
    auto* box = new AboutObrelle(nullptr, ids::aboutBox, "About Obrelle", aboutText, wxDefaultPosition,
                                 wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP);
    EXPECT_EQ(box->GetClientSize().GetWidth(), 500);
    EXPECT_GT(box->GetClientSize().GetHeight(), 210);
    EXPECT_EQ(box->GetTitle().ToStdString(), "About Obrelle");
    EXPECT_FALSE(box->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(box->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(box->HasFlag(wxMINIMIZE_BOX));
    bool sawText = false;
    // The children are found by the default wx names for a static text and a static bitmap.
    for (wxWindow* child : box->GetChildren()) {
        if (child->GetName() == "staticText") {
            EXPECT_EQ(child->GetLabel().ToStdString(), std::string("Obrelle ") + OBRELLE_VERSION);
            sawText = true;
        }
        if (child->GetName() == "staticBitmap") {
            EXPECT_EQ(child->GetPosition(), wxPoint(0, 0));
        }
    }
    // Guards against the label check passing only because no text child was found.
    EXPECT_TRUE(sawText);
    // A top-level window is destroyed through Destroy, which lets wx delete it after pending
    // events.
    box->Destroy();
}

// Reading follows base-10 strtol. Leading blanks and a sign are skipped, and digits run up to the
// first non-digit, so "42abc" gives 42. Text with no digit after the optional sign gives 0: "abc",
// "", "-" and "- 5". "0x1F" gives 0 because only its first 0 is a base-10 digit. Overflow
// saturates to INT_MAX or INT_MIN. Clamping then keeps 0..100, so 150 gives 100 and -5 gives 0.
TEST(NumberEntry, ReadsLikeStrtolAndClampsToTheControlRange)
{
    const struct {
        const char* text;
        int32_t read;
        int32_t value;
    } cases[] = {
        {"42", 42, 42},         {"150", 150, 100},    {"-5", -5, 0},          {"42abc", 42, 42},
        {"  42", 42, 42},       {"\t+7", 7, 7},       {"abc", 0, 0},          {"", 0, 0},
        {"-", 0, 0},            {"- 5", 0, 0},        {"99999999999", INT_MAX, 100},
        {"-99999999999", INT_MIN, 0}, {"0x1F", 0, 0}, {"100", 100, 100},      {"007", 7, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readLeadingNumber(c.text), c.read) << '"' << c.text << '"';
        EXPECT_EQ(clampToControlRange(readLeadingNumber(c.text)), c.value) << '"' << c.text << '"';
    }
}

TEST(Controls, EnterMovesTheSliderAndEngineButLeavesTheText)
{
    MurkwellWindow& w = mainWindow();
    auto* field = dynamic_cast<wxTextCtrl*>(w.FindWindow(ids::grainSizeText));
    auto* slider = dynamic_cast<wxSlider*>(w.FindWindow(ids::grainSizeSlider));
    ASSERT_TRUE(field && slider);
    EXPECT_TRUE(field->HasFlag(wxTE_PROCESS_ENTER));
    // Each text is pushed through the real Enter handler. The expected value comes from the same
    // two functions, so "150" reads 150 and clamps to 100 for both the slider and the engine.
    for (const char* typed : {"150", "-5", "42abc", "  7"}) {
        field->ChangeValue(typed);
        wxCommandEvent enter(wxEVT_TEXT_ENTER, ids::grainSizeText);
        enter.SetEventObject(field);
        field->ProcessWindowEvent(enter);
        const int32_t expected = clampToControlRange(readLeadingNumber(typed));
        EXPECT_EQ(slider->GetValue(), expected) << typed;
        EXPECT_EQ(w.controlValues().grainSize, expected) << typed;
        EXPECT_EQ(w.engineState().grainSize.load(), grainSizeFor(expected)) << typed;
        // The field keeps exactly what was typed: "150" stays although the slider shows 100.
        EXPECT_EQ(field->GetValue().ToStdString(), typed);
    }

    // Typing without Enter changes nothing but the text.
    field->ChangeValue("90");
    // ChangeValue sends no text event, so the value from the last Enter ("  7", which gives 7)
    // still stands.
    EXPECT_EQ(w.controlValues().grainSize, 7);

    // A slider's move rewrites its field; Start and End have none.
    slider->SetValue(33);
    // SetValue alone raises no event, so a slider event is built and processed to drive the
    // window's handler.
    wxCommandEvent moved(wxEVT_SLIDER, ids::grainSizeSlider);
    moved.SetInt(33);
    moved.SetEventObject(slider);
    slider->ProcessWindowEvent(moved);
    EXPECT_EQ(field->GetValue().ToStdString(), "33");
    EXPECT_EQ(w.engineState().grainSize.load(), grainSizeFor(33));
}

// Paints the face into a 750x550 bitmap. The inner scope closes the memory DC so the bitmap is
// released before it is converted.
wxImage paintedFace()
{
    wxBitmap canvas(750, 550);
    {
        wxMemoryDC dc(canvas);
        mainWindow().paintFace(dc);
    }
    return canvas.ConvertToImage();
}

wxColour pixel(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

TEST(Face, IndicatorsLightAndKeepTheirRoundedCorners)
{
    MurkwellWindow& w = mainWindow();
    const wxImage face = bitmapResource("IDB_MURKWELL").ConvertToImage();
    ASSERT_TRUE(face.IsOk());
    ASSERT_EQ(face.GetSize(), wxSize(750, 550));

    // The clip light is dark and the limiter indicator is off, which toggleLimiter below relies on
    // to switch the limiter on.
    w.setClipIndicator(false);
    w.setLimiterIndicator(false);
    const wxImage dark = paintedFace();
    w.setClipIndicator(true);
    w.toggleLimiter();
    EXPECT_TRUE(w.engineState().limiterOn.load());
    const wxImage lit = paintedFace();

    // The middle of each indicator changes when it lights.
    EXPECT_NE(pixel(dark, 465 + 3, 447 + 8), pixel(lit, 465 + 3, 447 + 8));
    EXPECT_NE(pixel(dark, 515 + 3, 447 + 8), pixel(lit, 515 + 3, 447 + 8));
    // Corners show the face through the mask; just inside them, the indicator.
    for (const wxImage* image : {&dark, &lit}) {
        // These corner points must match the bare picture in both paintings, so neither the dark
        // nor the lit indicator paints over its rounded corners.
        for (const wxPoint corner : {wxPoint(465, 447), wxPoint(503, 447), wxPoint(465, 463), wxPoint(503, 463),
                                     wxPoint(467, 447), wxPoint(465, 449), wxPoint(515, 447), wxPoint(566, 463)}) {
            EXPECT_EQ(pixel(*image, corner.x, corner.y), pixel(face, corner.x, corner.y))
                << corner.x << ", " << corner.y;
        }
    }
    // (467, 447) still shows the face, while (468, 447) just inside it is covered by the lit
    // indicator.
    EXPECT_NE(pixel(lit, 468, 447), pixel(face, 468, 447));
    // The footer under the card is written over the picture (which leaves
    // its place bare), with the version the program was built as.
    int footerInk = 0;
    // Counts the pixels in the footer band that differ from the picture. More than 200 shows text
    // was drawn there.
    for (int y = 532; y <= 545; ++y)
        for (int x = 430; x <= 729; ++x)
            footerInk += pixel(dark, x, y) != pixel(face, x, y);
    EXPECT_GT(footerInk, 200);
    // Away from the indicators the painted face is the picture itself.
    EXPECT_EQ(pixel(dark, 300, 200), pixel(face, 300, 200));
    EXPECT_EQ(pixel(dark, 10, 10), pixel(face, 10, 10));

    // Turns the limiter off again and darkens the clip light, returning both to their state before
    // the test.
    w.toggleLimiter();
    EXPECT_FALSE(w.engineState().limiterOn.load());
    w.setClipIndicator(false);
}

// Only the two flags are set, as the callback would set them. Pumping events for a while lets the
// window's timer run.
TEST(Face, TheAudioThreadsClipRequestIsTakenByTheWindowsTimer)
{
    MurkwellWindow& w = mainWindow();
    // What the callback does on an overload: it only sets two flags.
    w.engineState().clipFlag = true;
    w.engineState().clipRepaintRequested = true;
    pumpEvents(150);
    // The request flag is consumed by the timer, but clipFlag stays set, so the light stays lit
    // until setClipIndicator(false) below.
    EXPECT_FALSE(w.engineState().clipRepaintRequested.load());  // taken, and the light repainted
    EXPECT_TRUE(w.engineState().clipFlag.load());
    w.setClipIndicator(false);
}

TEST(Window, FixedClientAreaAndProgramDirectory)
{
    MurkwellWindow& w = mainWindow();
    // The client area is fixed at 750x550, the same size as the face picture checked earlier.
    EXPECT_EQ(w.GetClientSize(), wxSize(750, 550));
    EXPECT_EQ(w.GetTitle().ToStdString(), "Obrelle");
    EXPECT_FALSE(w.HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(w.HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(w.HasFlag(wxMINIMIZE_BOX));
    EXPECT_EQ(w.GetId(), ids::mainWindow);
    EXPECT_EQ(w.programDirectory().ToStdString(), OBRELLE_GUI_TEST_DIR);
    // The waveform view covers the face's plain area.
    EXPECT_EQ(w.waveform()->GetRect(), wxRect(125, 98, 500, 200));
    // The controls stay within the rectangles the face keeps free for them.
    const struct {
        int id;
        wxRect area;
    } areas[] = {
        {ids::startSlider, wxRect(112, 299, 525, 24)},    {ids::endSlider, wxRect(112, 323, 525, 24)},
        {ids::grainRateSlider, wxRect(55, 377, 275, 24)}, {ids::grainSizeSlider, wxRect(380, 377, 275, 24)},
        {ids::jitterSlider, wxRect(55, 465, 275, 24)},    {ids::ampLevelSlider, wxRect(380, 465, 275, 24)},
    };
    for (const auto& a : areas) {
        const wxWindow* control = w.FindWindow(a.id);
        // The screen position is converted to window client coordinates, so the rectangle is
        // measured in the face's space whatever the control's parent is.
        const wxRect r(w.ScreenToClient(control->GetScreenPosition()), control->GetSize());
        EXPECT_TRUE(a.area.Contains(r)) << a.id << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

} // namespace
} // namespace obrelle
