// The settings file: what is read back, what falls back to its default (and is
// named for the user), and the safe save.
#include "settings/Settings.h"

#include "tests/support/AsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>


namespace obrelle {
namespace {

using testing::TempDir;

// Starts from a default Settings and sets five fields, so every other field keeps its default and
// each case compares all fields. bitDepth holds the stored code, not bits: the cases read
// "bit-depth=24" as 3, and the 16-bit default is 2.
Settings makeSettings(int32_t bitDepth, int32_t frames, std::string device, std::string browse, std::string record)
{
    Settings s;
    s.bitDepth = bitDepth;
    s.framesPerBuffer = frames;
    s.outputDevice = std::move(device);
    s.browseFolder = std::move(browse);
    s.recordFolder = std::move(record);
    return s;
}

// Takes the Settings by value and returns the changed copy, so a shared `defaults` can be passed
// without being altered.
Settings withLive(Settings s, std::string input, int32_t seconds)
{
    s.inputDevice = std::move(input);
    s.liveBufferSeconds = seconds;
    return s;
}

// Works like withLive, by value, for the OSC fields.
Settings withOsc(Settings s, bool on, int32_t port, std::string address, std::string senders)
{
    s.oscOn = on;
    s.oscPort = port;
    s.oscAddress = std::move(address);
    s.oscSenders = std::move(senders);
    return s;
}

// One parse case: the file text, the whole Settings it must yield, and the problem texts in the
// order their lines appear.
struct ParseCase {
    const char* name;
    const char* text;
    Settings expected;
    std::vector<std::string> problems;
};

TEST(Settings, ParsesGoodAndDamagedFiles)
{
    const Settings defaults;
    // Each case checks one parsing rule. Only the first '=' splits key from value
    // ("/home/me/sounds=old" stays whole). A trailing '\r' is dropped. An unknown key is skipped
    // with no problem. A rejected value draws one problem naming the default it falls back to.
    // Frame counts 1, 8, 256 and 1024 pass, but 100 does not. "0128" draws no problem, while a
    // leading space, a sign or an overflowing number each does. Lines are counted from 1, and a
    // bad or cut-off line does not stop the lines after it.
    const ParseCase cases[] = {
        {"empty", "", defaults, {}},
        {"every value",
         "# comment\nbit-depth=24\nframes-per-buffer=1024\noutput-device=JACK Audio Connection Kit / system\n"
         "browse-folder=/home/me/sounds=old\nrecord-folder=/tmp\n",
         makeSettings(3, 1024, "JACK Audio Connection Kit / system", "/home/me/sounds=old", "/tmp"),
         {}},
        {"CRLF lines and an unknown key", "bit-depth=24\r\nlater-setting=1\r\nframes-per-buffer=1\r\n",
         makeSettings(3, 1, "", "", ""), {}},
        {"bad values fall back one by one",
         "bit-depth=20\nframes-per-buffer=100\noutput-device=ALSA / default\nbrowse-folder=relative/path\n",
         makeSettings(2, 64, "ALSA / default", "", ""),
         {"bit depth \"20\" (now 16-bit)", "buffer size \"100\" (now 64 samples)",
          "folder \"relative/path\" (not a full path)"}},
        {"numbers that are not plain", "frames-per-buffer=0128\nframes-per-buffer= 64\nframes-per-buffer=-1\n"
                                       "frames-per-buffer=99999999999999999999\n",
         makeSettings(2, 64, "", "", ""),
         {"buffer size \" 64\" (now 64 samples)",
          "buffer size \"-1\" (now 64 samples)", "buffer size \"99999999999999999999\" (now 64 samples)"}},
        {"garbage lines", "bit-depth=24\n\x01\x02garbage\nframes-per-buffer=8\n",
         makeSettings(3, 8, "", "", ""), {"line 2 is not a setting"}},
        {"the live input's device and buffer length",
         "input-device=JACK Audio Connection Kit / Obrelle\nlive-buffer-seconds=60\n",
         withLive(defaults, "JACK Audio Connection Kit / Obrelle", 60), {}},
        {"a live buffer length not offered", "live-buffer-seconds=15\nlive-buffer-seconds=x\n", defaults,
         {"live buffer length \"15\" (now 10 seconds)", "live buffer length \"x\" (now 10 seconds)"}},
        {"OSC control opened to the network",
         "osc=on\nosc-port=9000\nosc-address=0.0.0.0\nosc-senders=192.168.1.0/24\n",
         withOsc(defaults, true, 9000, "0.0.0.0", "192.168.1.0/24"), {}},
        {"OSC values that cannot be used", "osc=yes\nosc-port=0\nosc-port=70000\nosc-address=\n", defaults,
         {"OSC control \"yes\" (now off)", "OSC port \"0\" (now 7770)", "OSC port \"70000\" (now 7770)"}},
        {"a cut-off last line", "bit-depth=24\nframes-per-buf", makeSettings(3, 64, "", "", ""),
         {"line 2 is not a setting"}},
    };
    for (const auto& c : cases) {
        // Labels any failure below with the case name, since one loop runs every case.
        SCOPED_TRACE(c.name);
        const SettingsRead read = parseSettings(c.text);
        EXPECT_TRUE(read.settings == c.expected);
        EXPECT_EQ(read.problems, c.problems);
    }
}

TEST(Settings, WhatIsWrittenReadsBackTheSame)
{
    TempDir dir;
    // The nested folders do not exist yet, so writeSettings must create the missing parents.
    const std::string path = dir.file("deep/er/obrelle/settings");
    // The values hold spaces, slashes, commas and parentheses, which must come back unchanged.
    const Settings live = withLive(makeSettings(3, 256, "ALSA / hw:1,0 (USB Audio)", "/home/a b/snd", "/rec"),
                                "ALSA / hw:2,0 (USB Mic)", 30);
    const Settings s = withOsc(live, true, 8000, "192.168.1.4", "192.168.1.0/24, 10.0.0.2");
    std::string error;
    ASSERT_TRUE(writeSettings(path, s, error)) << error;
    const SettingsRead read = readSettings(path);
    EXPECT_TRUE(read.problems.empty());
    EXPECT_TRUE(read.settings == s);
    // Nothing left over beside it.
    int files = 0;
    // Exactly one entry means the save left no temporary file beside `settings`.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.file("deep/er/obrelle")))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(Settings, MissingFileIsTheFirstRunAndOneThatCannotBeReadSaysWhy)
{
    TempDir dir;
    // A missing file counts as a first run: defaults, no problems and an empty reason, unlike the
    // unreadable cases below.
    SettingsRead read = readSettings(dir.file("none"));
    EXPECT_TRUE(read.settings == Settings{});
    EXPECT_TRUE(read.problems.empty());
    EXPECT_EQ(read.unreadable, "");

    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // The first line is a valid setting, but the file goes past 1 MiB. The whole file is refused,
    // so even bit depth stays at its default.
    std::ofstream(dir.file("huge")) << "bit-depth=24\n" << std::string(1 << 20, '#');
    const struct {
        const char* name;
        const char* reason;
        // True only for things that are not regular files; a file that is too large or not
        // permitted is still a file.
        bool notAFile;
    } cases[] = {
        {"folder", "it is a folder, not a file", true},
        // Opened without blocking: a pipe with no writer does not hold the start.
        {"pipe", "it is a named pipe (FIFO), not a file", true},
        {"huge", "it is larger than 1 MiB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        read = readSettings(dir.file(c.name));
        EXPECT_TRUE(read.settings == Settings{});
        EXPECT_TRUE(read.problems.empty());
        EXPECT_EQ(read.unreadable, c.reason);
        EXPECT_EQ(read.notAFile, c.notAFile);
    }

    // Without read permission (as root, tried as nobody).
    std::ofstream(dir.file("private")) << "bit-depth=24\n";
    // Mode 0 removes read rights from the file, and 0755 lets others reach the folder. Root
    // ignores permission bits, so the read is made as an ordinary user, and the lambda's 0 or 1
    // becomes `result`.
    ASSERT_EQ(chmod(dir.file("private").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const int result = testing::asOrdinaryUser([&] {
        const SettingsRead r = readSettings(dir.file("private"));
        return r.settings == Settings{} && r.unreadable == "Permission denied" && !r.notAFile ? 0 : 1;
    });
    // Skips rather than fails when the process cannot switch users.
    if (result == testing::kNobodyUnavailable)
        GTEST_SKIP() << "cannot become an ordinary user here for the unreadable file";
    EXPECT_EQ(result, 0);
}

// Two copies of the program, each started from the same file, each changing
// its own settings: every change is in the file, whichever saved last.
TEST(Settings, TwoCopiesSavingKeepEachOthersChanges)
{
    TempDir dir;
    const std::string path = dir.file("obrelle/settings");
    std::string error;
    ASSERT_TRUE(writeSettings(path, makeSettings(2, 64, "ALSA / default", "/snd", ""), error)) << error;
    // Both copies start from this same snapshot, as two programs would if each read the file at
    // start-up.
    const Settings started = readSettings(path).settings;

    Settings first = started;
    first.framesPerBuffer = 256;
    // changedSettings yields the mask of keys that differ from the snapshot, here only frames.
    // saveSettingsChange writes just those keys into the file as it now stands. Second's save
    // therefore keeps 256, and the result is bit depth 3, 256 frames and record folder /rec.
    ASSERT_TRUE(saveSettingsChange(path, first, changedSettings(started, first), error)) << error;
    Settings second = started;
    second.bitDepth = 3;
    second.recordFolder = "/rec";
    ASSERT_TRUE(saveSettingsChange(path, second, changedSettings(started, second), error)) << error;
    EXPECT_TRUE(readSettings(path).settings == makeSettings(3, 256, "ALSA / default", "/snd", "/rec"));

    // A key both changed: the later save wins it, the rest stays.
    first.outputDevice = "JACK Audio Connection Kit / system";
    first.recordFolder = "/first";
    // An explicit mask: first.bitDepth is still 2 but is not named, so the file keeps 3 while
    // device and record folder are overwritten.
    ASSERT_TRUE(saveSettingsChange(path, first, kDeviceSetting | kRecordFolderSetting, error)) << error;
    EXPECT_TRUE(readSettings(path).settings
                == makeSettings(3, 256, "JACK Audio Connection Kit / system", "/snd", "/first"));

    // A file that cannot be read is replaced with this copy's settings whole.
    std::ofstream(path, std::ios::trunc) << std::string((1 << 20) + 1, '#');
    ASSERT_TRUE(saveSettingsChange(path, second, kBitDepthSetting, error)) << error;
    const SettingsRead read = readSettings(path);
    EXPECT_EQ(read.unreadable, "");
    EXPECT_TRUE(read.settings == second);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("obrelle")),
                            std::filesystem::directory_iterator()),
              1)
        << "no lock or temporary file left behind";
}

// The same in processes of their own, saving at the same time.
TEST(Settings, CopiesSavingAtTheSameTimeKeepEveryKey)
{
    TempDir dir;
    const std::string path = dir.file("settings");
    std::string error;
    ASSERT_TRUE(writeSettings(path, Settings{}, error)) << error;
    // The child and the parent save different keys at the same time; each save's mask names only
    // its own key.
    const pid_t frames = fork();
    ASSERT_GE(frames, 0);
    if (frames == 0) {
        Settings mine;
        bool ok = true;
        // Eleven saves, 1, 2, 4 … 1024; the last one (1024) must survive.
        for (int32_t size = 1; size <= 1024; size *= 2) {
            mine.framesPerBuffer = size;
            // The save comes before `&& ok`, so it runs even after an earlier failure.
            ok = saveSettingsChange(path, mine, kFramesSetting, error) && ok;
        }
        // _exit leaves without running the copied process's exit handlers or flushing its stdio
        // buffers.
        _exit(ok ? 0 : 1);
    }
    Settings mine;
    bool ok = true;
    // Eleven saves, ending with "/folder/10".
    for (int i = 0; i < 11; ++i) {
        mine.browseFolder = "/folder/" + std::to_string(i);
        ok = saveSettingsChange(path, mine, kBrowseFolderSetting, error) && ok;
    }
    EXPECT_TRUE(ok) << error;
    int status = 0;
    // Reaps the child; exit status 0 means every one of its saves reported success.
    ASSERT_EQ(waitpid(frames, &status, 0), frames);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(readSettings(path).settings == makeSettings(2, 1024, "", "/folder/10", ""));
}

TEST(Settings, AFailedSaveSaysWhyAndLeavesNothingBehind)
{
    // Failures that hold for root too: a file where the folder should be, and
    // a folder (not empty) where the file should be.
    TempDir dir;
    std::ofstream(dir.file("blocker")) << "x";
    std::string error;
    // A path part is a regular file, so the parent folder cannot be made.
    EXPECT_FALSE(writeSettings(dir.file("blocker/obrelle/settings"), Settings{}, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;

    std::filesystem::create_directories(dir.file("settings/inside"));
    // A non-empty folder sits at the target, so the written file cannot take its place.
    EXPECT_FALSE(writeSettings(dir.file("settings"), Settings{}, error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Exactly two entries show that the failed saves removed their temporary files.
    EXPECT_EQ(entries, 2);  // blocker and settings/, no temporary file
}

TEST(Settings, PathFollowsXdgConfigHome)
{
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = oldConfig ? oldConfig : "";
    // An absolute XDG_CONFIG_HOME is used as the base.
    setenv("XDG_CONFIG_HOME", "/some/where", 1);
    EXPECT_EQ(settingsPath(), "/some/where/obrelle/settings");
    // A relative value is ignored in favour of HOME/.config, and with no HOME the path is empty.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    EXPECT_EQ(settingsPath(), home.empty() ? "" : home + "/.config/obrelle/settings");
    // Restores the variable, or removes it if it was unset, so later tests see the original
    // environment.
    if (oldConfig)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace obrelle
