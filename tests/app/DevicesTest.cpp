// The "Output Device" submenu and the settings kept between runs, through the
// window: what the menus show after a restart, a damaged settings file, and a
// JACK device chosen and played on (through tests/support/run-jack).
#include "tests/support/GuiSupport.h"

#include "app/Ids.h"
#include "app/MurkwellApp.h"
#include "app/MurkwellWindow.h"
#include "midi/Bindings.h"
#include "settings/Settings.h"

#include "tests/engine/stream/JackEar.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <wx/menu.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::pumpEvents;
using testing::sendMenu;
using testing::TempDir;

constexpr const char* kJackKey = "JACK Audio Connection Kit / system";
constexpr const char* kJackLabel = "JACK Audio Connection Kit: system";

wxMenu* implosionMenu()
{
    return mainWindow().GetMenuBar()->GetMenu(1);
}

// What the window hears when the user opens "Implosion Method".
void openImplosionMenu()
{
    wxMenuEvent event(wxEVT_MENU_OPEN, 0, implosionMenu());
    mainWindow().ProcessWindowEvent(event);
}

struct DeviceItem {
    int id;
    std::string label;
    bool checked;
};

std::vector<DeviceItem> deviceItems()
{
    std::vector<DeviceItem> items;
    for (const wxMenuItem* item : mainWindow().outputDeviceMenu()->GetMenuItems())
        items.push_back({item->GetId(), item->GetItemLabelText().ToStdString(), item->IsChecked()});
    return items;
}

int deviceItemId(const std::string& label)
{
    for (const DeviceItem& item : deviceItems())
        if (item.label == label)
            return item.id;
    return -1;
}

std::string checkedDevice()
{
    std::string checked;
    for (const DeviceItem& item : deviceItems())
        if (item.checked)
            checked += (checked.empty() ? "" : ",") + item.label;
    return checked;
}

// Closes the main window and starts a new one, as a restart of the program would.
void restartWindow()
{
    wxWindow* old = &mainWindow();
    MurkwellApp::createMainWindow();
    old->Destroy();
    pumpEvents(50);
}

std::string settingsFile()
{
    return settingsPath();
}

std::string writeTone(const TempDir& dir)
{
    std::vector<short> data;
    for (int f = 0; f < 44100; ++f) {
        const auto v = static_cast<short>(10000 * std::sin(f * 0.05));
        data.push_back(v);
        data.push_back(v);
    }
    const std::string path = dir.file("tone.wav");
    EXPECT_TRUE(testing::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, data));
    return path;
}

TEST(SettingsWindow, OutputChoicesAreCheckedAgainAfterARestart)
{
    ASSERT_FALSE(settingsFile().empty());
    EXPECT_EQ(settingsFile().rfind(std::getenv("XDG_CONFIG_HOME"), 0), 0u) << "never the user's own settings";
    openImplosionMenu();
    const std::vector<DeviceItem> items = deviceItems();
    ASSERT_GE(items.size(), 2u) << "the virtual sound card is listed";
    EXPECT_EQ(items[0].label, "Default");
    EXPECT_EQ(checkedDevice(), "Default");
    const DeviceItem chosen = items[1];

    sendMenu(ids::output24Bit);
    sendMenu(ids::buffer256);
    sendMenu(chosen.id);
    // The mark moves as a click would move it (sendMenu only sends the command).
    mainWindow().outputDeviceMenu()->Check(chosen.id, true);
    EXPECT_NE(mainWindow().outputDeviceSetting(), "");

    restartWindow();
    MurkwellWindow& w = mainWindow();
    EXPECT_EQ(w.outputBitDepthSetting(), kBitDepth24);
    EXPECT_EQ(w.framesPerBufferSetting(), 256);
    wxMenu* implosion = implosionMenu();
    EXPECT_TRUE(implosion->IsChecked(ids::output24Bit));
    EXPECT_FALSE(implosion->IsChecked(ids::output16Bit));
    EXPECT_TRUE(implosion->IsChecked(ids::buffer256));
    EXPECT_FALSE(implosion->IsChecked(ids::buffer64));
    EXPECT_EQ(checkedDevice(), chosen.label);

    // Back to the defaults, for whatever runs next in this process.
    sendMenu(ids::output16Bit);
    sendMenu(ids::buffer64);
    sendMenu(ids::outputDeviceDefault);
    const SettingsRead read = readSettings(settingsFile());
    EXPECT_TRUE(read.problems.empty());
    EXPECT_TRUE(read.settings == Settings{});
}

// A message box whose text begins with `start`; answered with OK.
class ExpectMessageStarting : public wxExpectModalBase<wxMessageDialog, ExpectMessageStarting> {
public:
    explicit ExpectMessageStarting(const std::string& start) : start_(start) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage().ToStdString().rfind(start_, 0), 0u) << dialog->GetMessage().ToStdString();
        return wxID_OK;
    }

private:
    std::string start_;
};

const std::string kGoneDeviceNote = "The output device \"Nowhere / unplugged\" is not there now; Obrelle plays on "
                                    "the default device until it is back, and keeps it chosen.";

TEST(SettingsWindow, DamagedFileGivesOneMessageAndTheDefaultsAndAGoneDeviceStaysChosen)
{
    std::filesystem::create_directories(std::filesystem::path(settingsFile()).parent_path());
    std::ofstream(settingsFile(), std::ios::binary)
        << "bit-depth=20\n\x01\x7f junk\nframes-per-buffer=256\noutput-device=Nowhere / unplugged\n";
    wxTEST_DIALOG(restartWindow(),
                  ExpectMessage("Some saved settings could not be used and were reset to their defaults:\n"
                                "bit depth \"20\" (now 16-bit)\n"
                                "line 2 is not a setting\n\n"
                                + kGoneDeviceNote));
    MurkwellWindow& w = mainWindow();
    EXPECT_EQ(w.outputBitDepthSetting(), kBitDepth16);
    EXPECT_EQ(w.framesPerBufferSetting(), 256) << "a good value beside bad ones is kept";
    EXPECT_TRUE(implosionMenu()->IsChecked(ids::output16Bit));
    EXPECT_TRUE(implosionMenu()->IsChecked(ids::buffer256));
    // The interface not plugged in yet stays chosen, in the window and in
    // the file; meanwhile the default device plays.
    EXPECT_EQ(w.outputDeviceSetting(), "Nowhere / unplugged");
    EXPECT_EQ(w.outputDeviceIndex(), -1);
    EXPECT_EQ(checkedDevice(), "Default");
    EXPECT_TRUE((readSettings(settingsFile()).settings == Settings{2, 256, "Nowhere / unplugged", "", "", "", 10}));
    TempDir dir;
    auto captured = [] {
        std::error_code none;
        const auto size = std::filesystem::file_size(testing::capturePath(), none);
        return none ? 0 : size;
    };
    const auto before = captured();
    w.loadSourceSound(writeTone(dir));
    ASSERT_TRUE(w.isStreamRunning());
    pumpEvents(300);
    EXPECT_GT(captured(), before) << "the default device plays";
    sendMenu(ids::stopGrains);

    // The damaged values were said once: the file now holds what is in
    // force. The device is said at each start while it is not there.
    wxTEST_DIALOG(restartWindow(), ExpectMessage(kGoneDeviceNote));
    EXPECT_EQ(mainWindow().framesPerBufferSetting(), 256);
    sendMenu(ids::buffer64);
    EXPECT_TRUE((readSettings(settingsFile()).settings == Settings{2, 64, "Nowhere / unplugged", "", "", "", 10}))
        << "another setting changed, the device kept";
    sendMenu(ids::outputDeviceDefault);
    EXPECT_TRUE((readSettings(settingsFile()).settings == Settings{}));
}

// Named pipes where the settings and the MIDI assignments are kept: the
// window still starts, says so once for each, and never replaces them.
TEST(SettingsWindow, NamedPipesAsTheSettingsAndMidiFilesNeitherHoldTheStartNorAreReplaced)
{
    const std::string bindings = midi::bindingsPath();
    std::filesystem::create_directories(std::filesystem::path(settingsFile()).parent_path());
    std::filesystem::remove(settingsFile());
    std::filesystem::remove(bindings);
    ASSERT_EQ(mkfifo(settingsFile().c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(bindings.c_str(), 0600), 0);
    wxTEST_DIALOG(restartWindow(),
                  ExpectMessage("Some MIDI controller assignments could not be used and were dropped:\nthe file "
                                + bindings + " could not be read (it is a named pipe (FIFO), not a file)"),
                  ExpectMessage("The settings file " + settingsFile()
                                + " could not be read (it is a named pipe (FIFO), not a file); Obrelle starts with "
                                  "the default settings and cannot save settings there."));
    EXPECT_EQ(mainWindow().framesPerBufferSetting(), 64);
    wxTEST_DIALOG(sendMenu(ids::buffer128),
                  ExpectMessageStarting("Settings could not be saved (cannot replace " + settingsFile()
                                        + ": it is a named pipe (FIFO), not a file)"));
    EXPECT_EQ(mainWindow().framesPerBufferSetting(), 128) << "the choice holds for this run";
    EXPECT_TRUE(std::filesystem::is_fifo(settingsFile()));
    EXPECT_TRUE(std::filesystem::is_fifo(bindings));
    std::filesystem::remove(settingsFile());
    std::filesystem::remove(bindings);
}

// Another copy of the program saved other settings meanwhile: a change here
// keeps them.
TEST(SettingsWindow, ASaveKeepsWhatAnotherCopySaved)
{
    Settings theirs;
    theirs.bitDepth = 3;
    theirs.recordFolder = "/their/recordings";
    std::string error;
    ASSERT_TRUE(saveSettingsChange(settingsFile(), theirs, kBitDepthSetting | kRecordFolderSetting, error)) << error;
    sendMenu(ids::buffer512);
    EXPECT_TRUE((readSettings(settingsFile()).settings == Settings{3, 512, "", "", "/their/recordings", "", 10}));
    EXPECT_EQ(mainWindow().outputBitDepthSetting(), kBitDepth16) << "this copy plays on as it was set";
    sendMenu(ids::buffer64);
    EXPECT_TRUE((readSettings(settingsFile()).settings == Settings{3, 64, "", "", "/their/recordings", "", 10}));
    ASSERT_TRUE(writeSettings(settingsFile(), Settings{}, error)) << error;
}

// A settings file this user may not read (run as an ordinary user: see
// tests/support/run-installed) is not written at start, however often the
// program starts, and is replaced once the user changes a setting.
TEST(SettingsAsUser, AnUnreadableFileIsLeftAsItIsAtStartAndReplacedOnAChange)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file: runs as an ordinary user through tests/support/run-installed";
    const std::string path = settingsFile();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string content = "bit-depth=24\nframes-per-buffer=512\noutput-device=Some / where\n"
                                "browse-folder=/a\nrecord-folder=/b\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const std::string note = "The settings file " + path + " could not be read (Permission denied); Obrelle starts "
                             "with the default settings and will replace that file when you change a setting.";
    for (int start = 0; start < 2; ++start) {
        wxTEST_DIALOG(restartWindow(), ExpectMessage(note));
        EXPECT_EQ(mainWindow().outputBitDepthSetting(), kBitDepth16);
        EXPECT_EQ(mainWindow().framesPerBufferSetting(), 64);
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        EXPECT_EQ(testing::fileText(path), content) << "byte for byte";
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
    }
    // The user changes a setting: now the file is written, with the
    // settings in force.
    sendMenu(ids::buffer256);
    const SettingsRead read = readSettings(path);
    EXPECT_EQ(read.unreadable, "");
    EXPECT_TRUE(read.settings == (Settings{2, 256, "", "", "", "", 10}));
    restartWindow();  // and read back silently
    EXPECT_EQ(mainWindow().framesPerBufferSetting(), 256);
}

TEST(Devices, OpeningTheMenuRescansWithoutNoiseOnStderr)
{
    // No server of this name runs: the JACK host API's probing fails, as it
    // does on a desktop without JACK, and says so on stderr unless kept quiet.
    const char* oldServer = std::getenv("JACK_DEFAULT_SERVER");
    const std::string savedServer = oldServer ? oldServer : "";
    setenv("JACK_DEFAULT_SERVER", ("obrelle-absent-" + std::to_string(::getpid())).c_str(), 1);
    TempDir dir;
    const std::string caught = dir.file("stderr");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    openImplosionMenu();  // terminates and initialises the library again
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    if (oldServer)
        setenv("JACK_DEFAULT_SERVER", savedServer.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
    ASSERT_FALSE(mainWindow().isStreamReady()) << "no stream open, so the library was initialised again";
    EXPECT_EQ(testing::fileText(caught), "");
    EXPECT_EQ(deviceItems().at(0).label, "Default");
}

TEST(SettingsWindow, ASaveThatFailsSaysSoOnceAndTheChoiceStillHolds)
{
    // A file where the settings folder should be: nothing can be saved there.
    const std::filesystem::path folder = std::filesystem::path(settingsFile()).parent_path();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder.string()) << "in the way";
    ASSERT_TRUE(std::filesystem::is_regular_file(folder));
    wxTEST_DIALOG(sendMenu(ids::buffer128),
                  ExpectMessageStarting("Settings could not be saved (cannot create " + folder.string()));
    EXPECT_EQ(mainWindow().framesPerBufferSetting(), 128);
    sendMenu(ids::buffer64);  // no second message
    EXPECT_EQ(mainWindow().framesPerBufferSetting(), 64);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::uintmax_t captureSize()
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(testing::capturePath(), ec);
    return ec ? 0 : size;
}

TEST(Jack, ChosenJackDeviceIsListedAndPlaysUnderTheProgramsName)
{
    if (!std::getenv("OBRELLE_TEST_JACK"))
        GTEST_SKIP() << "runs through tests/support/run-jack";
    TempDir dir;
    const std::string tone = writeTone(dir);
    MurkwellWindow& w = mainWindow();

    openImplosionMenu();
    const std::vector<DeviceItem> items = deviceItems();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].label, "Default");
    const int jackId = deviceItemId(kJackLabel);
    ASSERT_NE(jackId, -1) << "the JACK server's device is listed";

    sendMenu(jackId);
    EXPECT_EQ(w.outputDeviceSetting(), kJackKey);
    EXPECT_EQ(readSettings(settingsFile()).settings.outputDevice, kJackKey);
    openImplosionMenu();
    EXPECT_EQ(checkedDevice(), kJackLabel);

    testing::JackEar ear;
    ASSERT_TRUE(ear.active());
    const auto alsaBefore = captureSize();
    w.loadSourceSound(tone);
    ASSERT_TRUE(w.isStreamRunning());
    const std::vector<std::string> ports = ear.outputPorts("Obrelle");
    ASSERT_EQ(ports.size(), 2u) << "the program's client is named Obrelle";
    ASSERT_TRUE(ear.listenTo(ports));
    pumpEvents(1000);
    EXPECT_GT(ear.loudFrames(), 4410) << "the sound reaches JACK";
    EXPECT_EQ(captureSize(), alsaBefore) << "nothing went to the default (ALSA) device";

    // Back to Default: the next load plays on the virtual sound card, not
    // JACK, whose ports stay, playing silence.
    sendMenu(ids::outputDeviceDefault);
    EXPECT_FALSE(w.isStreamRunning());
    EXPECT_EQ(ear.outputPorts("Obrelle"), ports);
    w.loadSourceSound(tone);
    ASSERT_TRUE(w.isStreamRunning());
    pumpEvents(200);
    const long loudBefore = ear.loudFrames();
    pumpEvents(300);
    EXPECT_GT(captureSize(), alsaBefore);
    EXPECT_EQ(ear.loudFrames(), loudBefore) << "the JACK ports play silence";
    sendMenu(ids::stopGrains);
}

} // namespace
} // namespace obrelle
