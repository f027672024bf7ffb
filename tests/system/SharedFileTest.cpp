// The program's own small files: reading never blocks on what is not a file,
// nothing but a regular file is ever replaced, and copies of the program
// changing one file at the same time lose none of each other's changes.
#include "system/SharedFile.h"

#include "tests/support/AsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrelle {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Collects the names of a folder's direct entries only, without recursing, so a test can show that
// no temporary or lock file was left beside its files.
std::set<std::string> entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Each case reads one path under a size limit and checks the status, a fragment of the reason,
// notAFile and the bytes. The 6-byte file reads at a limit of 6 but fails at 5 with "larger than 5
// bytes". The pipe cases return instead of blocking, and the link to the pipe is judged by what it
// points at.
TEST(SharedFile, ReadsOnlyARegularFileAndNeverWaitsOnAnythingElse)
{
    TempDir dir;
    std::ofstream(dir.file("plain")) << "abcdef";
    fs::create_directory(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    fs::create_symlink("nowhere", dir.file("dangling"));
    fs::create_symlink("pipe", dir.file("link-to-pipe"));
    struct Case {
        std::string path;
        std::size_t largest;
        FileRead::Status status;
        const char* reason;  // part of it
        bool notAFile;
    };
    const Case cases[] = {
        {dir.file("plain"), kAnySize, FileRead::Status::read, "", false},
        {dir.file("plain"), 6, FileRead::Status::read, "", false},
        {dir.file("absent"), kAnySize, FileRead::Status::missing, "", false},
        {dir.file("plain"), 5, FileRead::Status::failed, "larger than 5 bytes", false},
        {dir.file("folder"), kAnySize, FileRead::Status::failed, "folder", true},
        // A named pipe without a writer would hold a blocking open forever.
        {dir.file("pipe"), kAnySize, FileRead::Status::failed, "named pipe", true},
        {dir.file("link-to-pipe"), kAnySize, FileRead::Status::failed, "named pipe", true},
        {dir.file("dangling"), kAnySize, FileRead::Status::failed, "link to nothing", false},
        {"/dev/zero", kAnySize, FileRead::Status::failed, "device", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " at most " + std::to_string(c.largest));
        const FileRead r = readRegularFile(c.path, c.largest);
        EXPECT_EQ(r.status, c.status);
        // An empty fragment matches any reason, because find("") is 0; the next check is what
        // requires the reason to be empty.
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_EQ(r.reason.empty(), c.status != FileRead::Status::failed) << r.reason;
        EXPECT_EQ(r.notAFile, c.notAFile);
        // Only a successful read carries bytes; every other status must leave them empty.
        EXPECT_EQ(r.bytes, c.status == FileRead::Status::read ? "abcdef" : "");
    }

    // A file this user may not read (as root, tried as nobody).
    ASSERT_EQ(chmod(dir.file("plain").c_str(), 0), 0);
    // mkdtemp makes the folder 0700. Opening it to 0755 lets the other user reach the file, so the
    // refusal comes from the file's own mode 0.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // The lambda's 0 or 1 comes back as result, unless no ordinary user could be taken on, which
    // is reported as kNobodyUnavailable.
    const int result = testing::asOrdinaryUser([&] {
        const FileRead r = readRegularFile(dir.file("plain"));
        return r.status == FileRead::Status::failed && r.reason == "Permission denied" && !r.notAFile ? 0 : 1;
    });
    if (result == testing::kNobodyUnavailable)
        GTEST_SKIP() << "cannot become an ordinary user here for the unreadable file";
    EXPECT_EQ(result, 0);
}

// putInPlace replaces only a missing name, a regular file, or a link to one or to nothing. A pipe,
// a folder or a link to a pipe is refused. The temporary file is used up exactly when the replace
// happens, and an error is given exactly when it does not.
TEST(SharedFile, OnlyARegularFileOrNothingIsReplaced)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    fs::create_directories(dir.file("folder/inside"));
    fs::create_symlink("pipe", dir.file("link-to-pipe"));
    std::ofstream(dir.file("old")) << "old";
    fs::create_symlink("old", dir.file("link-to-old"));
    fs::create_symlink("nowhere", dir.file("dangling"));
    const std::string temp = dir.file("temp");
    struct Case {
        const char* target;
        bool replaced;
    };
    for (const Case& c : {Case{"pipe", false}, Case{"folder", false}, Case{"link-to-pipe", false},
                          Case{"absent", true}, Case{"old", true}, Case{"link-to-old", true}, Case{"dangling", true}}) {
        SCOPED_TRACE(c.target);
        // A refused case leaves the temporary file behind, so each case rewrites it with "new"
        // before trying.
        std::ofstream(temp) << "new";
        std::string error;
        EXPECT_EQ(putInPlace(temp, dir.file(c.target), error), c.replaced) << error;
        EXPECT_EQ(fs::exists(temp), !c.replaced);
        EXPECT_EQ(error.empty(), c.replaced) << error;
    }
    EXPECT_TRUE(fs::is_fifo(dir.file("pipe")));
    EXPECT_TRUE(fs::is_directory(dir.file("folder/inside")));

    // The same through a whole update, which follows links as a save does.
    fs::remove(temp);
    for (const char* target : {"pipe", "link-to-pipe"}) {
        std::string error;
        // replaceFile follows the link, finds a named pipe at its end and refuses.
        EXPECT_FALSE(replaceFile(dir.file(target), "x", error)) << target;
        EXPECT_NE(error.find("named pipe"), std::string::npos) << error;
    }
    EXPECT_TRUE(fs::is_fifo(dir.file("pipe")));
    // "absent" is in the list because the putInPlace case created it; nothing else was added.
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"absent", "dangling", "folder", "link-to-old",
                                                           "link-to-pipe", "old", "pipe"}))
        << "no temporary or lock file left behind";
}

// Copies of the program in processes of their own, each adding one to a
// number in one file many times: every addition is there at the end.
TEST(SharedFile, CopiesUpdatingAtTheSameTimeLoseNothing)
{
    // Four forked processes each add one to the number 60 times. The final count is 240 only if no
    // read-modify-write overlaps another.
    TempDir dir;
    const std::string path = dir.file("count");
    std::ofstream(path) << "0";
    constexpr int kCopies = 4;
    constexpr int kAdditions = 60;
    pid_t children[kCopies];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < kAdditions; ++i) {
                std::string error;
                const bool ok = updateFile(path, FileUpdateRules{},
                                           [](const FileRead& now, std::string& content, std::string&) {
                                               // The merge reads the current number and writes it
                                               // plus one, so a lost update would show as a count
                                               // below 240.
                                               content = std::to_string(std::stoi(now.bytes) + 1);
                                               return MergeResult::write;
                                           },
                                           error);
                failures += ok ? 0 : 1;
            }
            // _exit ends the child at once. A normal return would run the rest of the test in the
            // child, including TempDir's destructor, which would delete the folder under the other
            // processes.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Exit status 0 means every one of the child's updateFile calls returned true.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(path);
    int count = 0;
    in >> count;
    EXPECT_EQ(count, kCopies * kAdditions);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"count"});
}

// replaceFile keeps the file's 0640 mode. A merge answering leave succeeds without writing, and
// one answering fail makes updateFile return false with the merge's own text as the error.
TEST(SharedFile, AnUpdateKeepsThePermissionsAndLeavingWritesNothing)
{
    TempDir dir;
    const std::string path = dir.file("kept");
    std::ofstream(path) << "one";
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(replaceFile(path, "two", error)) << error;
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));

    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::string seen;
    ASSERT_TRUE(updateFile(path, FileUpdateRules{},
                           [&](const FileRead& now, std::string&, std::string&) {
                               seen = now.bytes;
                               return MergeResult::leave;
                           },
                           error));
    EXPECT_EQ(seen, "two");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A replace puts a new file under the name, which gives a new inode; the same inode shows that
    // leave wrote nothing.
    EXPECT_EQ(after.st_ino, before.st_ino);

    EXPECT_FALSE(updateFile(path, FileUpdateRules{},
                            [](const FileRead&, std::string&, std::string& why) {
                                why = "refused";
                                return MergeResult::fail;
                            },
                            error));
    EXPECT_EQ(error, "refused");
    // No temporary or lock file remains after the leave or the failed update.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"kept"});
}

// A file written beside is flushed before it is put in place, also one this
// user may write but not read (a render under a strict umask), and only a
// finished file can be put in place at all.
TEST(SharedFile, PutInPlaceFlushesWhatItIsGiven)
{
    TempDir dir;
    // The folder is opened to 0777 so the other user can create the temporary file in it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string temp = dir.file("temp");
    const std::string target = dir.file("target");
    const int status = testing::asOrdinaryUser([&] {
        // Mode 0200 makes the file write-only for its owner, so putInPlace has to flush a file it
        // cannot open for reading. The return codes 1, 2 and 3 name the step that failed.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0200);
        if (fd < 0 || ::write(fd, "new", 3) != 3 || ::close(fd) != 0)
            return 1;
        std::string error;
        if (!putInPlace(temp, target, error))
            return 2;
        // The temporary name no longer existing shows it was moved onto the target.
        return ::access(temp.c_str(), F_OK) != 0 ? 0 : 3;
    });
    if (status == testing::kNobodyUnavailable)
        GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fs::file_size(target), 3u);

    std::string error;
    EXPECT_FALSE(putInPlace(dir.file("never-written"), target, error));
    // rfind(prefix, 0) == 0 checks that the error starts with the prefix. The target still holds
    // the earlier 3 bytes.
    EXPECT_EQ(error.rfind("cannot flush to disk " + dir.file("never-written") + ": ", 0), 0u) << error;
    EXPECT_EQ(fs::file_size(target), 3u);
}

} // namespace
} // namespace obrelle
