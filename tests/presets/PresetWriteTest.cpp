// Saving presets.dat: the new content replaces the old, and no failure loses the old file.
#include "presets/PresetFile.h"

#include "tests/support/ControlLists.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrelle {
namespace {

namespace fs = std::filesystem;

const std::string kOldContent = "//Name|Start|End\r\n// kept by hand\r\nOld|1|2|3|4|5|6|7|8|true|extra\r\n";

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::set<std::string> entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<Preset> newPresets()
{
    Preset a;
    a.name = "Default Preset";
    a.values = valuesOf({0, 100, 50, 20, 50, 50, 10, 50});
    Preset b;
    b.name = "Low";
    b.values.start = -5;
    b.limiter = true;
    return {a, b};
}

const std::string kHeader = "//Name|Start|End|GrainRate|GrainSize|BufferRate|ScanRate|Jitter|AmpLevel|Limiter\r\n";
const std::string kNewPresetLines = "Default Preset|0|100|50|20|50|50|10|50|false\r\n"
                                    "Low|-5|0|0|0|0|0|0|0|true\r\n";

// Runs `body` in a child process and gives its exit status, or -1 if it did not
// exit normally. For process-wide changes (user, file size limit) the test
// itself must not keep.
int inChild(const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Exit codes of the children below.
constexpr int kRefused = 0;   // writePresetFile said false and gave a reason
constexpr int kSaved = 1;     // it claimed success
constexpr int kNoSetUp = 2;   // the child could not set up the failure

int saveAndReport(const std::string& path)
{
    std::string error;
    if (writePresetFile(path, newPresets(), error))
        return kSaved;
    std::fprintf(stderr, "refused as expected: %s\n", error.c_str());
    return error.empty() ? kSaved : kRefused;
}

// Saves in a child that, when the test runs as root (who ignores permission
// bits), first becomes "nobody".
int saveAsOrdinaryUser(const std::string& path)
{
    return inChild([&] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return kNoSetUp;
        return saveAndReport(path);
    });
}

class PresetSave : public ::testing::Test {
protected:
    void SetUp() override { spit(path, kOldContent); }

    // The old file is exactly as it was and nothing was left beside it.
    void expectOldFileUntouched()
    {
        EXPECT_EQ(slurp(path), kOldContent);
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"presets.dat"});
    }

    testing::TempDir dir;
    std::string path = dir.file("presets.dat");
};

TEST_F(PresetSave, ReplacesThePresetsKeepsTheCommentsAndThePermissions)
{
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(writePresetFile(path, newPresets(), error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(slurp(path), kHeader + "//Name|Start|End\r\n// kept by hand\r\n" + kNewPresetLines);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"presets.dat"});

    // A second save replaces the presets completely, also with fewer.
    ASSERT_TRUE(writePresetFile(path, {}, error)) << error;
    EXPECT_EQ(slurp(path), kHeader + "//Name|Start|End\r\n// kept by hand\r\n");
}

TEST_F(PresetSave, ThroughASymbolicLinkReplacesTheFileAndKeepsTheLink)
{
    const fs::path link = dir.path() / "link.dat";
    fs::create_symlink("presets.dat", link);
    std::string error;
    ASSERT_TRUE(writePresetFile(link.string(), newPresets(), error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(path), kHeader + "//Name|Start|End\r\n// kept by hand\r\n" + kNewPresetLines);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"link.dat", "presets.dat"}));
}

// A missing file is made, with the permissions any new file of this user
// gets; a path whose folder is not there, or is a file, or a link to nowhere
// is refused.
TEST_F(PresetSave, CreatesAMissingFileInAnExistingFolder)
{
    const mode_t mask = umask(022);
    std::string error;
    EXPECT_TRUE(writePresetFile(dir.file("new.dat"), newPresets(), error)) << error;
    umask(mask);
    EXPECT_EQ(slurp(dir.path() / "new.dat"), kHeader + kNewPresetLines);
    EXPECT_EQ(fs::status(dir.path() / "new.dat").permissions(), fs::perms(0644));

    spit(dir.path() / "plain", "not a folder");
    fs::create_symlink("nowhere.dat", dir.path() / "dangling.dat");
    for (const std::string& refused :
         {dir.file("plain/presets.dat"), dir.file("absent/presets.dat"), dir.file("dangling.dat")}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(writePresetFile(refused, newPresets(), error));
        EXPECT_NE(error, "");
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"dangling.dat", "new.dat", "plain", "presets.dat"}));
        EXPECT_EQ(slurp(dir.path() / "plain"), "not a folder");
    }
    EXPECT_EQ(slurp(path), kOldContent);
}

// A file this user may not change, in a folder they may write: the rename
// would replace it (and, for another user's file, make it theirs). Root may
// write anything, so as root the save runs as "nobody".
TEST_F(PresetSave, AFileThisUserMayNotWriteIsLeftAsItIs)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const int result = saveAsOrdinaryUser(path);
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    if (result == kNoSetUp)
        GTEST_SKIP() << "cannot drop root privileges here";
    EXPECT_EQ(result, kRefused);
    expectOldFileUntouched();
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// A program folder the user may not write into, as for an install in a system
// folder. Root ignores permission bits, so as root the save runs as "nobody".
TEST_F(PresetSave, InAFolderThatCannotBeWrittenLeavesTheOldFile)
{
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    const int result = saveAsOrdinaryUser(path);
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    if (result == kNoSetUp)
        GTEST_SKIP() << "cannot drop root privileges here";
    EXPECT_EQ(result, kRefused);
    expectOldFileUntouched();
}

// The disk fills up half-way through the new content: here a file size limit
// smaller than the new content, which holds for root as well.
TEST_F(PresetSave, WhenWritingFailsHalfWayLeavesTheOldFile)
{
    const int result = inChild([&] {
        rlimit limit{};
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || getrlimit(RLIMIT_FSIZE, &limit) != 0)
            return kNoSetUp;
        limit.rlim_cur = 40;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return kNoSetUp;
        return saveAndReport(path);
    });
    ASSERT_NE(result, kNoSetUp);
    EXPECT_EQ(result, kRefused);
    expectOldFileUntouched();
}

// The last step fails: a folder stands where the file should be replaced.
TEST_F(PresetSave, WhenTheRenameFailsLeavesNoTemporaryFile)
{
    fs::remove(path);
    fs::create_directory(path);
    spit(fs::path(path) / "inside", "x");
    std::string error;
    EXPECT_FALSE(writePresetFile(path, newPresets(), error));
    EXPECT_NE(error, "");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(slurp(fs::path(path) / "inside"), "x");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"presets.dat"});
}

Preset named(const std::string& name, int32_t value)
{
    Preset p;
    p.name = name;
    p.values = valuesAll(value);
    return p;
}

PresetChange adding(const Preset& p)
{
    PresetChange change;
    change.preset = p;
    return change;
}

PresetChange removing(const std::string& name)
{
    PresetChange change;
    change.remove = true;
    change.preset.name = name;
    return change;
}

// One copy of the program, as the window keeps it: the list it read at start,
// changed by the user, each change saved at once.
struct Copy {
    explicit Copy(const std::string& file) : path(file)
    {
        readPresetFile(path, table);
    }
    bool save(const PresetChange& change)
    {
        applyPresetChange(table.presets, change);
        std::string error;
        PresetTable saved;
        const bool ok = savePresetChange(path, change, table.presets, saved, error);
        EXPECT_TRUE(ok) << error;
        if (ok)
            table = saved;
        return ok;
    }
    std::string path;
    PresetTable table;
};

// Two windows on one preset file: a preset saved in one is not taken away by
// the next save of the other, and each lists what the other added once it
// saves.
TEST_F(PresetSave, TwoCopiesKeepEachOthersPresetsAndTheComments)
{
    Copy first(path);
    Copy second(path);
    ASSERT_TRUE(first.save(adding(named("From first", 1))));
    ASSERT_TRUE(second.save(adding(named("From second", 2))));
    EXPECT_EQ(slurp(path), kHeader + "//Name|Start|End\r\n// kept by hand\r\nOld|1|2|3|4|5|6|7|8|true\r\nFrom first|1|1|1|1|1|1|1|1|false\r\n"
                                     "From second|2|2|2|2|2|2|2|2|false\r\n");
    EXPECT_EQ(second.table.names, (std::vector<std::string>{"Old", "From first", "From second"}));

    // A removal in one while the other adds: the one removed goes, the one
    // added stays; a name saved again replaces that preset where it stands.
    ASSERT_TRUE(first.save(removing("Old")));
    ASSERT_TRUE(second.save(adding(named("From first", 7))));
    EXPECT_EQ(slurp(path), kHeader + "//Name|Start|End\r\n// kept by hand\r\nFrom first|7|7|7|7|7|7|7|7|false\r\n"
                                     "From second|2|2|2|2|2|2|2|2|false\r\n");
    EXPECT_EQ(first.table.names, (std::vector<std::string>{"From first", "From second"}));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"presets.dat"}) << "no lock or temporary file left behind";

    // With no file, a copy writes its whole list, as it last saw it.
    fs::remove(path);
    ASSERT_TRUE(first.save(adding(named("Again", 3))));
    EXPECT_EQ(slurp(path), kHeader + "From first|1|1|1|1|1|1|1|1|false\r\nFrom second|2|2|2|2|2|2|2|2|false\r\n"
                                     "Again|3|3|3|3|3|3|3|3|false\r\n");

    // A file that is there but cannot be read is never written blind.
    fs::remove(path);
    fs::create_directory(path);
    std::string error;
    PresetTable saved;
    EXPECT_FALSE(savePresetChange(path, adding(named("Lost", 4)), first.table.presets, saved, error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

// Copies in processes of their own saving at the same time: every preset
// each of them added is in the file at the end.
TEST_F(PresetSave, CopiesSavingAtTheSameTimeLoseNoPreset)
{
    constexpr int kCopies = 3;
    constexpr int kEach = 15;
    std::vector<pid_t> children;
    for (int c = 0; c < kCopies; ++c) {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Copy copy(path);  // read once, at start, as the window does
            bool ok = true;
            for (int i = 0; i < kEach; ++i)
                ok = copy.save(adding(named("Copy " + std::to_string(c) + " #" + std::to_string(i), i))) && ok;
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    PresetTable table;
    ASSERT_TRUE(readPresetFile(path, table));
    const std::set<std::string> names(table.names.begin(), table.names.end());
    EXPECT_EQ(table.names.size(), 1u + kCopies * kEach);
    for (int c = 0; c < kCopies; ++c)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(names.count("Copy " + std::to_string(c) + " #" + std::to_string(i)), 1u);
    EXPECT_NE(slurp(path).find("// kept by hand\r\n"), std::string::npos);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"presets.dat"});
}

} // namespace
} // namespace obrelle
