// The settings file: what is read back, what falls back to its default (and is
// named for the user), and the safe save.
#include "settings/Settings.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>


namespace obrelle {
namespace {

using testing::TempDir;

// Builds the expected Settings from the defaults plus the five fields the cases vary.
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

struct ParseCase {
    const char* name;
    const char* text;
    Settings expected;
    std::vector<std::string> problems;
};

TEST(Settings, ParsesGoodAndDamagedFiles)
{
    const Settings defaults;
    // Bit depth 24 is stored as 3 and 16 as 2. A value keeps everything after the first '=', so
    // the browse folder ends in "=old". \r is dropped and an unknown key passes with no problem.
    // Each rejected value goes back to its default and is named, so "0128" draws no problem, yet
    // the three bad lines after it leave 64. Lines count from 1, and a last line with no '=' is
    // not a setting.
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
        {"a cut-off last line", "bit-depth=24\nframes-per-buf", makeSettings(3, 64, "", "", ""),
         {"line 2 is not a setting"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsRead read = parseSettings(c.text);
        // Settings is compared whole with ==, so a failure names no field; SCOPED_TRACE names the
        // case.
        EXPECT_TRUE(read.settings == c.expected);
        EXPECT_EQ(read.problems, c.problems);
    }
}

TEST(Settings, WhatIsWrittenReadsBackTheSame)
{
    TempDir dir;
    // Three folders that do not exist yet: the save has to make them all.
    const std::string path = dir.file("deep/er/obrelle/settings");
    const Settings s = makeSettings(3, 256, "ALSA / hw:1,0 (USB Audio)", "/home/a b/snd", "/rec");
    std::string error;
    ASSERT_TRUE(writeSettings(path, s, error)) << error;
    const SettingsRead read = readSettings(path);
    EXPECT_TRUE(read.problems.empty());
    EXPECT_TRUE(read.settings == s);
    // Nothing left over beside it.
    int files = 0;
    // Counts every entry, hidden ones included, so a leftover temporary or lock file would make
    // more than one.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.file("deep/er/obrelle")))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(Settings, MissingFileIsTheFirstRunAndAFolderInItsPlaceIsAProblem)
{
    TempDir dir;
    SettingsRead read = readSettings(dir.file("none"));
    EXPECT_TRUE(read.settings == Settings{});
    EXPECT_TRUE(read.problems.empty());

    std::filesystem::create_directory(dir.file("folder"));
    // A folder at the path reads as the defaults with one problem, unlike a missing file, which
    // has none.
    read = readSettings(dir.file("folder"));
    EXPECT_TRUE(read.settings == Settings{});
    EXPECT_EQ(read.problems.size(), 1u);
}

TEST(Settings, AFailedSaveSaysWhyAndLeavesNothingBehind)
{
    // Failures that hold for root too: a file where the folder should be, and
    // a folder (not empty) where the file should be.
    TempDir dir;
    // A plain file named blocker cannot serve as a folder, even for root.
    std::ofstream(dir.file("blocker")) << "x";
    std::string error;
    EXPECT_FALSE(writeSettings(dir.file("blocker/obrelle/settings"), Settings{}, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;

    // rename refuses to put a file over a non-empty folder, whoever runs the test.
    std::filesystem::create_directories(dir.file("settings/inside"));
    EXPECT_FALSE(writeSettings(dir.file("settings"), Settings{}, error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2);  // blocker and settings/, no temporary file
}

TEST(Settings, PathFollowsXdgConfigHome)
{
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied now, since the pointer getenv returned may not survive the setenv calls below.
    const std::string saved = oldConfig ? oldConfig : "";
    setenv("XDG_CONFIG_HOME", "/some/where", 1);
    EXPECT_EQ(settingsPath(), "/some/where/obrelle/settings");
    // A relative value is ignored, so the path is built under $HOME alone. With HOME unset it is
    // empty, because the settings never ask the password database.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    EXPECT_EQ(settingsPath(), home.empty() ? "" : home + "/.config/obrelle/settings");
    // Puts the variable back as it was, so later tests in this process see the original.
    if (oldConfig)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace obrelle
