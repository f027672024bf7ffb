// The renderer and the program's presets: --preset, where the file is found,
// and the progress a long render shows on a terminal.
#include "tools/render/Render.h"

#include "presets/PresetFile.h"
#include "presets/PresetLocation.h"

#include "tests/support/ControlLists.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrelle {
namespace {

using testing::TempDir;

// The table as the presets file holds it: a header line that starts with //, then one row per
// preset of a name, the eight control values and the limiter flag, each row ending in CRLF.
// "Twice" appears twice so that the rule for a repeated name can be tested.
const char* const kPresets = "//Name|Start|End|GrainRate|GrainSize|BufferRate|ScanRate|Jitter|AmpLevel|Limiter\r\n"
                             "Default Preset|0|100|50|20|50|50|10|50|false\r\n"
                             "Wide|1|2|3|4|5|6|7|8|true\r\n"
                             "Twice|10|10|10|10|10|10|10|10|false\r\n"
                             "Twice|20|20|20|20|20|20|20|20|true\r\n";

// Puts the two file names first so that each case lists only its options. A parse failure is
// reported with the parser's message, but the options are still returned so the case goes on.
RenderOptions parsed(std::vector<std::string> args)
{
    args.insert(args.begin(), {"in.wav", "out.wav"});
    RenderOptions options;
    bool help = false;
    std::string error;
    EXPECT_TRUE(parseRenderOptions(args, options, help, error)) << error;
    return options;
}

TEST(RenderPreset, PresetValuesFillWhatTheOptionsDoNotGive)
{
    // Parsed once and shared by every case. The header line does not count as a preset.
    const PresetTable table = parsePresets(kPresets);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        ControlValues want;
        bool limiter;
    };
    // An option given on the command line beats the preset's value wherever it stands. For
    // example, "--jitter 70" replaces Wide's 7 in the seventh slot and "--limiter off" its true,
    // while the other seven values stay Wide's. Of the two "Twice" rows, the later one (all 20s,
    // limiter on) is the one used.
    const Case cases[] = {
        {"the preset alone", {"--preset", "Wide"}, {1, 2, 3, 4, 5, 6, 7, 8}, true},
        {"options after it win", {"--preset", "Wide", "--jitter", "70", "--limiter", "off"}, {1, 2, 3, 4, 5, 6, 70, 8},
         false},
        {"options before it win too", {"--start", "-3", "--amp-level", "99", "--preset", "Wide"},
         {-3, 2, 3, 4, 5, 6, 7, 99}, true},
        {"of two presets of one name, the last", {"--preset", "Twice"}, {20, 20, 20, 20, 20, 20, 20, 20}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preset is applied after parsing, yet values given before --preset still win. So the
        // parsed options must carry which values the command line set, not only the values
        // themselves.
        RenderOptions options = parsed(c.args);
        std::string error;
        // The path passed here is used only to name the file in messages.
        ASSERT_TRUE(applyRenderPreset(options, table, "p.dat", error)) << error;
        const ControlValues& v = options.controls;
        EXPECT_EQ(listOf(v), listOf(c.want));
        EXPECT_EQ(options.limiter, c.limiter);
    }
}

TEST(RenderPreset, UnknownNamesAndBadOptionsAreRefused)
{
    // The same options are used again below with an empty table.
    RenderOptions options = parsed({"--preset", "wide"});  // letter case counts, as in the program
    std::string error;
    EXPECT_FALSE(applyRenderPreset(options, parsePresets(kPresets), "/x/presets.dat", error));
    // The message names the wanted name, the file, and every name the table holds in file order,
    // repeats included.
    EXPECT_EQ(error, "no preset named \"wide\" in \"/x/presets.dat\"; it holds \"Default Preset\", \"Wide\", "
                     "\"Twice\", \"Twice\"");
    // With no presets at all, the list of names becomes "it holds none".
    EXPECT_FALSE(applyRenderPreset(options, PresetTable{}, "/x/presets.dat", error));
    EXPECT_NE(error.find("it holds none"), std::string::npos) << error;

    // A --preset with no value after it, or with an empty value, is refused by the parser itself.
    // Its message names the option.
    const std::vector<std::vector<std::string>> bad = {{"in.wav", "out.wav", "--preset"},
                                                       {"in.wav", "out.wav", "--preset", ""}};
    for (const auto& args : bad) {
        bool help = false;
        RenderOptions o;
        EXPECT_FALSE(parseRenderOptions(args, o, help, error));
        EXPECT_NE(error.find("--preset"), std::string::npos) << error;
    }
}

// The data folder as the desktop's rules name it.
TEST(RenderPreset, TheUsersPresetFolder)
{
    // The test changes the process environment, which later tests read, so the old value is
    // restored at the end.
    const char* savedData = std::getenv("XDG_DATA_HOME");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string keepData = savedData ? savedData : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("XDG_DATA_HOME", "/data/here", 1);
    EXPECT_EQ(userPresetFolder(), "/data/here/obrelle");
    // A relative value is ignored as if the variable were unset, so the fallback under HOME is
    // used.
    setenv("XDG_DATA_HOME", "relative/not/used", 1);  // only absolute paths count
    EXPECT_EQ(userPresetFolder(), home + "/.local/share/obrelle");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(userPresetFolder(), home + "/.local/share/obrelle");
    // If the variable was unset at the start, it has already been unset again just above.
    if (savedData)
        setenv("XDG_DATA_HOME", keepData.c_str(), 1);
}

TEST(RenderPreset, TheUsersCopyIsMadeOnceFromTheShippedFile)
{
    // A shipped file in a program folder, and a user file under folders that do not exist yet.
    TempDir dir;
    const std::string shipped = dir.file("program/presets.dat");
    std::filesystem::create_directory(dir.file("program"));
    std::ofstream(shipped, std::ios::binary) << kPresets;
    // The user's file comes first and the shipped file second, matching the fields file and
    // shipped read below.
    const PresetLocation location{dir.file("data/deep/obrelle/presets.dat"), shipped};

    // While the user has no file, reading falls back to the shipped one.
    EXPECT_EQ(presetFileToRead(location), shipped);
    std::string error;
    // Seeding makes every missing folder on the way to the user's file and copies the shipped
    // bytes unchanged.
    ASSERT_TRUE(seedPresetFile(location, error)) << error;
    EXPECT_EQ(testing::firstBytes(location.file, 10000), kPresets);
    EXPECT_EQ(presetFileToRead(location), location.file);
    // Exactly one entry, the copy itself, shows that no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("data/deep/obrelle")),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left";

    // The user's own file is never seeded over.
    std::ofstream(location.file, std::ios::binary | std::ios::trunc) << "Mine|1|1|1|1|1|1|1|1|true\r\n";
    // Seeding again over an existing user file still succeeds, and the file keeps its own content.
    ASSERT_TRUE(seedPresetFile(location, error)) << error;
    EXPECT_EQ(testing::firstBytes(location.file, 10000), "Mine|1|1|1|1|1|1|1|1|true\r\n");

    // No shipped file: the folder is made for the first save, no file.
    const PresetLocation bare{dir.file("other/obrelle/presets.dat"), dir.file("nowhere/presets.dat")};
    // A missing shipped file is not an error.
    ASSERT_TRUE(seedPresetFile(bare, error)) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("other/obrelle")));
    EXPECT_FALSE(std::filesystem::exists(bare.file));

    // A folder that cannot be made says why.
    std::ofstream(dir.file("plain")) << "x";
    // "plain" is a regular file, so no folder can be made under it.
    const PresetLocation blocked{dir.file("plain/obrelle/presets.dat"), shipped};
    EXPECT_FALSE(seedPresetFile(blocked, error));
    // The message names the path that failed.
    EXPECT_NE(error.find("plain"), std::string::npos) << error;
}

// What a package installs goes with it, so nothing is ever saved there, not
// even by root, who may write the folder: presets go to the user's data
// folder. /usr/local is the administrator's own.
TEST(RenderPreset, APackagesFolderIsNeverWrittenEvenByRoot)
{
    // Only paths under /usr count as package-owned, and /usr/local and everything under it does
    // not. The match is by whole path component: "/usr/localish" is package-owned because it is
    // not /usr/local, and "/usrlib" is not under /usr at all.
    const struct {
        const char* folder;
        bool package;
    } cases[] = {
        {"/usr/lib/obrelle", true},       {"/usr", true},          {"/usr/games", true},
        {"/usr/localish/lib", true},      {"/usr/local", false},   {"/usr/local/lib/obrelle", false},
        {"/usrlib/obrelle", false},       {"/opt/obrelle", false}, {"/home/me/.local/lib/obrelle", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packageOwnsFolder(c.folder), c.package) << c.folder;
    // The second argument stands in place of /usr as the prefix, and a trailing slash on it is
    // accepted.
    EXPECT_TRUE(packageOwnsFolder("/tmp/x/usr/lib/obrelle", "/tmp/x/usr/"));

    // A package-like install the test may write (root may write /usr too).
    TempDir dir;
    // A fake /usr inside the temporary folder, with both a package folder and a /usr/local folder
    // in it.
    const std::string prefix = dir.file("usr");
    const std::string program = prefix + "/lib/obrelle";
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(prefix + "/local/lib/obrelle");
    std::ofstream(program + "/presets.dat", std::ios::binary) << kPresets;
    // The program folder is writable here. So the results below show that the choice of location
    // does not depend on whether the folder can be written.
    ASSERT_EQ(access(program.c_str(), W_OK), 0);
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::string keepData = savedData ? savedData : "";
    // Points the data folder into the temporary folder so the user's real data folder is
    // untouched. It is restored right after, because both locations already hold their paths.
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    const PresetLocation location = presetLocation(program, prefix);
    const PresetLocation local = presetLocation(prefix + "/local/lib/obrelle", prefix);
    if (savedData)
        setenv("XDG_DATA_HOME", keepData.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    // A package-owned program keeps its shipped file where it is, but the user's file goes into
    // the data folder.
    EXPECT_EQ(location.shipped, program + "/presets.dat");
    EXPECT_EQ(location.file, dir.file("data/obrelle/presets.dat"));
    EXPECT_EQ(local.file, prefix + "/local/lib/obrelle/presets.dat") << "beside a program in /usr/local";

    // A save, as the window makes it: seeded from the shipped file, then changed.
    std::string error;
    // Copies the shipped presets into the data folder before the table is read.
    ASSERT_TRUE(seedPresetFile(location, error)) << error;
    PresetTable table;
    ASSERT_TRUE(readPresetFile(presetFileToRead(location), table));
    // A change whose preset has default values except for its name. The saved row below shows
    // these defaults as zeros and false.
    PresetChange change;
    change.preset.name = "Root's";
    table.presets.push_back(change.preset);
    PresetTable saved;
    // The new list is written to the user's file only. The shipped file stays byte for byte as it
    // was, and the program folder still holds a single entry.
    ASSERT_TRUE(savePresetChange(location.file, change, table.presets, saved, error)) << error;
    EXPECT_EQ(testing::firstBytes(program + "/presets.dat", 10000), kPresets);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program), std::filesystem::directory_iterator()), 1);
    // The seeded rows are kept as they were, and the new row is appended after them.
    EXPECT_EQ(testing::firstBytes(location.file, 10000), std::string(kPresets) + "Root's|0|0|0|0|0|0|0|0|false\r\n");
}

// The real program, from a folder of its own with presets.dat beside it.
class RenderProgram : public ::testing::Test {
protected:
    // The renderer is copied into the temporary folder so that the presets.dat written beside it
    // is the one it finds.
    void SetUp() override
    {
        std::filesystem::copy_file(OBRELLE_RENDER_EXE, exe);
        std::ofstream(dir.file("presets.dat"), std::ios::binary) << kPresets;
        std::vector<short> tone;
        // 20000 stereo frames, interleaved left then right. The two channels carry different sines
        // so that they differ.
        for (int f = 0; f < 20000; ++f) {
            tone.push_back(static_cast<short>(9000 * std::sin(f * 0.05)));
            tone.push_back(static_cast<short>(7000 * std::sin(f * 0.02)));
        }
        // Written as 16-bit WAV at 44100 Hz.
        ASSERT_TRUE(testing::writeSound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, tone));
    }
    int run(const std::string& args)
    {
        // The arguments are pasted into a shell line unquoted, so callers quote any value holding
        // spaces themselves. Standard error goes to err.txt, which each run overwrites. A run that
        // did not exit normally gives -1.
        const int status = std::system((exe + " " + input + " " + args + " 2>" + dir.file("err.txt")).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reads what the last run wrote to standard error, up to 100000 bytes.
    std::string said() { return testing::firstBytes(dir.file("err.txt"), 100000); }

    // dir must be declared before exe and input: members are initialized in declaration order, and
    // both of them call dir.file.
    TempDir dir;
    const std::string exe = dir.file("obrelle-render");
    const std::string input = dir.file("in.wav");
};

TEST_F(RenderProgram, APresetRendersAsItsValuesGivenOneByOne)
{
    // A fixed frame count and seed make both renders deterministic, so they can be compared sample
    // by sample.
    const std::string common = " --frames 20000 --seed 9";
    // Wide with jitter overridden to 30. The second run gives Wide's other values one by one, with
    // the same jitter and the limiter on.
    ASSERT_EQ(run(dir.file("preset.wav") + common + " --preset Wide --jitter 30"), 0) << said();
    ASSERT_EQ(run(dir.file("options.wav") + common +
                  " --start 1 --end 2 --grain-rate 3 --grain-size 4 --buffer-rate 5 --scan-rate 6 --jitter 30"
                  " --amp-level 8 --limiter on"),
              0)
        << said();
    SF_INFO info;
    const auto a = testing::readSound<short>(dir.file("preset.wav"), info);
    // Guards against two empty renders comparing equal.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, testing::readSound<short>(dir.file("options.wav"), info));

    // An unknown name exits with 2, names the file it looked in, and writes no output.
    EXPECT_EQ(run(dir.file("x.wav") + " --preset 'No Such'"), 2);
    EXPECT_NE(said().find("no preset named \"No Such\" in \"" + dir.file("presets.dat") + "\""), std::string::npos)
        << said();
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.wav")));
    // With the file gone, --preset fails with 2 rather than rendering without values.
    std::filesystem::remove(dir.file("presets.dat"));
    EXPECT_EQ(run(dir.file("x.wav") + " --preset Wide"), 2);
    EXPECT_NE(said().find("cannot read the presets"), std::string::npos) << said();
    // A named pipe in its place is refused at once, never waited on.
    ASSERT_EQ(mkfifo(dir.file("presets.dat").c_str(), 0600), 0);
    EXPECT_EQ(run(dir.file("x.wav") + " --preset Wide"), 2);
    EXPECT_NE(said().find("cannot read the presets in \"" + dir.file("presets.dat") +
                          "\" for --preset (it is a named pipe (FIFO), not a file)"),
              std::string::npos)
        << said();
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.wav")));
}

// Runs the renderer with a terminal as its standard error; what it wrote there.
std::string onATerminal(const std::string& exe, const std::vector<std::string>& args)
{
    int master = -1;
    // The child gets a new pseudo-terminal as its standard input, output and error, and the parent
    // reads everything it writes through the master side.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // execv takes non-const pointers. The strings stay alive in the child until the exec
        // replaces it.
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // _exit keeps a child whose exec failed from running the test's exit handlers. Its 127
        // fails the exit check in the parent.
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0)  // EIO once the child has gone
        seen.append(buffer, static_cast<std::size_t>(n));
    close(master);
    int status = 0;
    // Reaps the child so its exit status can be checked.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    return seen;
}

// The densest cloud in 2-frame buffers renders at half real time or slower:
// a second of it takes long enough to show progress.
TEST_F(RenderProgram, ALongRenderShowsProgressOnlyOnATerminal)
{
    const std::vector<std::string> slow = {"--grain-rate", "100", "--grain-size", "100", "--frames-per-buffer", "2",
                                           "--seconds", "1"};
    // The input and output names come first, then the slow settings.
    std::vector<std::string> args = {input, dir.file("tty.wav")};
    args.insert(args.end(), slow.begin(), slow.end());
    const std::string terminal = onATerminal(exe, args);
    // On a terminal, the output shows a percentage and ends with a carriage return plus the
    // erase-to-end-of-line sequence that wipes the progress line, followed by the summary.
    EXPECT_NE(terminal.find("%"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("\r\033[K"), std::string::npos) << "the progress line is cleared at the end";
    EXPECT_NE(terminal.find("frames in"), std::string::npos) << terminal;

    // The same render with standard error sent to a file.
    std::string piped;
    for (const std::string& a : slow)
        piped += " " + a;
    ASSERT_EQ(run(dir.file("piped.wav") + piped), 0) << said();
    // Without a terminal, no percentage and no carriage return are written, but the summary is
    // still printed.
    EXPECT_EQ(said().find('%'), std::string::npos) << said();
    EXPECT_EQ(said().find('\r'), std::string::npos) << said();
    EXPECT_NE(said().find("frames in"), std::string::npos) << said();
}

} // namespace
} // namespace obrelle
