// Saving presets.dat: the new content replaces the old, and no failure loses the old file.
#include "presets/PresetFile.h"

#include "TempDir.h"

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
    a.end = 100;
    a.grainRate = 50;
    a.grainSize = 20;
    a.bufferRate = 50;
    a.scanRate = 50;
    a.jitter = 10;
    a.ampLevel = 50;
    Preset b;
    b.name = "Low";
    b.start = -5;
    b.limiter = true;
    return {a, b};
}

const std::string kNewContent = "//Name|Start|End|GrainRate|GrainSize|BufferRate|ScanRate|Jitter|AmpLevel|Limiter\r\n"
                                "Default Preset|0|100|50|20|50|50|10|50|false\r\n"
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

TEST_F(PresetSave, ReplacesTheContentWithCrLfLinesAndKeepsThePermissions)
{
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(writePresetFile(path, newPresets(), error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(slurp(path), kNewContent);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"presets.dat"});

    // A second save replaces the first completely, also with fewer presets.
    ASSERT_TRUE(writePresetFile(path, {}, error)) << error;
    EXPECT_EQ(slurp(path), "//Name|Start|End|GrainRate|GrainSize|BufferRate|ScanRate|Jitter|AmpLevel|Limiter\r\n");
}

TEST_F(PresetSave, ThroughASymbolicLinkReplacesTheFileAndKeepsTheLink)
{
    const fs::path link = dir.path() / "link.dat";
    fs::create_symlink("presets.dat", link);
    std::string error;
    ASSERT_TRUE(writePresetFile(link.string(), newPresets(), error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(path), kNewContent);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"link.dat", "presets.dat"}));
}

TEST_F(PresetSave, NeedsAnExistingFileItCanOpen)
{
    spit(dir.path() / "plain", "not a folder");
    for (const std::string& missing : {dir.file("absent.dat"), dir.file("plain/presets.dat")}) {
        SCOPED_TRACE(missing);
        std::string error;
        EXPECT_FALSE(writePresetFile(missing, newPresets(), error));
        EXPECT_NE(error, "");
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"plain", "presets.dat"}));
        EXPECT_EQ(slurp(dir.path() / "plain"), "not a folder");
    }
    EXPECT_EQ(slurp(path), kOldContent);
}

// A program folder the user may not write into, as for an install in a system
// folder. Root ignores permission bits, so as root the save runs as "nobody".
TEST_F(PresetSave, InAFolderThatCannotBeWrittenLeavesTheOldFile)
{
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    const int result = inChild([&] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return kNoSetUp;
        return saveAndReport(path);
    });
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

} // namespace
} // namespace obrelle
