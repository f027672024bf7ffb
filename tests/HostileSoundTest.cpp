// Sound files a user may throw at the program: each one either reads (and
// renders) correctly or fails with a message, never a crash.
#include "source/SoundReader.h"
#include "tools/render/Render.h"

#include "SoundFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrelle {
namespace {

using testing::TempDir;
using testing::writeSound;

// Like HostileFile but with no window message: a failing case must only give a non-empty error.
struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // returns the path
    bool reads;
    int64_t frames;           // when it reads
    std::vector<int16_t> head;  // its first samples at 16 bits, when it reads
};

// Same cut as in HostileFiles.h: 40 bytes off the 400 data bytes leaves 90 frames, and 3 bytes
// leaves 99.
std::string truncated(const TempDir& dir, const char* name, std::uintmax_t cut)
{
    const std::string path = dir.file(name);
    writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>(2 * 100, 1234));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - cut);
    return path;
}

TEST(HostileSounds, EachReadsCorrectlyOrFailsWithAMessage)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"one frame",
         [](const TempDir& d) {
             writeSound(d.file("one.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>{7, -7});
             return d.file("one.wav");
         },
         true, 1, {7, -7}},
        {"8-bit",
         [](const TempDir& d) {
             writeSound(d.file("u8.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000,
                        std::vector<short>{256, -512, 0});
             return d.file("u8.wav");
         },
         true, 3, {256, 256, -512, -512, 0, 0}},
        {"96 kHz",
         [](const TempDir& d) {
             writeSound(d.file("96k.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000, std::vector<int>(2 * 500, 1 << 20));
             return d.file("96k.wav");
         },
         true, 500, {16, 16}},
        {"384 kHz",
         [](const TempDir& d) {
             writeSound(d.file("384k.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 384000, std::vector<short>(2 * 900, -3));
             return d.file("384k.wav");
         },
         true, 900, {-3, -3}},
        {"NaN and infinite floats",
         [=](const TempDir& d) {
             writeSound(d.file("nan.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                        std::vector<double>{nan, inf, -inf, 0.5});
             return d.file("nan.wav");
         },
         true, 2, {0, 32767, -32768, 16384}},
        {"header claims more frames than the data holds",
         [](const TempDir& d) { return truncated(d, "short.wav", 40); }, true, 90, {1234, 1234}},
        {"data cut mid-frame", [](const TempDir& d) { return truncated(d, "cut.wav", 3); }, true, 99, {1234, 1234}},
        {"name with spaces and non-ASCII characters",
         [](const TempDir& d) {
             const std::string path = d.file("my sound \xc3\xbc\xc3\xa9 \xe2\x99\xab.wav");
             writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, std::vector<short>{1, 2, 3, 4});
             return path;
         },
         true, 2, {1, 2, 3, 4}},
        {"a directory", [](const TempDir& d) { return d.path().string(); }, false, 0, {}},
        {"an empty file",
         [](const TempDir& d) {
             std::ofstream(d.file("empty.wav"));
             return d.file("empty.wav");
         },
         false, 0, {}},
        {"a header with no frames",
         [](const TempDir& d) {
             writeSound(d.file("none.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>{});
             return d.file("none.wav");
         },
         false, 0, {}},
        {"text, not sound",
         [](const TempDir& d) {
             std::ofstream(d.file("notes.wav")) << "RIFF? no, just words\n";
             return d.file("notes.wav");
         },
         false, 0, {}},
    };
    for (const Case& c : cases) {
        // A fresh folder per case, so one case's files and its rendered cloud.wav never meet the
        // next case.
        TempDir dir;
        const std::string path = c.make(dir);
        SourceSound sound;
        std::string error;
        // 2 asks for 16-bit samples in samples16; the SoundReader tests use 3 for 32-bit ones.
        const bool read = readSoundFile(path, 2, sound, error);
        // ASSERT ends the whole test at the first case that reads when it should fail, or the
        // reverse, naming the case and the error.
        ASSERT_EQ(read, c.reads) << c.name << ": " << error;
        if (!read) {
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(sound.frames, c.frames) << c.name;
        // Only the leading samples listed in head are compared; frames has already checked the
        // length.
        for (std::size_t i = 0; i < c.head.size(); ++i)
            EXPECT_EQ(sound.samples16[i], c.head[i]) << c.name << " sample " << i;

        // And the renderer makes a cloud of it, at its own rate.
        RenderOptions options;
        options.input = path;
        options.output = dir.file("cloud.wav");
        // The output length is asked for here and checked against the written file after
        // rendering.
        options.frames = 3000;
        options.seeded = true;
        RenderSummary summary;
        ASSERT_TRUE(renderToFile(options, summary, error)) << c.name << ": " << error;
        SF_INFO info{};
        // Opened only so that its header fills info; no samples are read.
        SNDFILE* f = sf_open(options.output.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << c.name;
        sf_close(f);
        // The cloud keeps its source's rate, 96000 and 384000 included.
        EXPECT_EQ(info.samplerate, sound.sampleRate) << c.name;
        EXPECT_EQ(info.frames, 3008) << c.name;
    }
}

TEST(HostileSounds, AFileWithoutReadPermissionIsRefused)
{
    TempDir dir;
    const std::string path = dir.file("private.wav");
    ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>{1, 2}));
    // Only owner write is left, so the file can be read by root alone, not by its owner or anyone
    // else.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write);
    // The folder is opened to everyone, so the refusal comes from the file's own mode and not from
    // a folder nobody cannot enter.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // Root reads anything: try as an ordinary user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const passwd* nobody = getpwnam("nobody");
        // setgid comes before setuid, since once the process is nobody it may no longer change its
        // group. Exit 3 means the change failed while root and 4 that the test was not running as
        // root; the parent counts either as a failure.
        if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(geteuid() == 0 ? 3 : 4);
        SourceSound sound;
        std::string error;
        const bool read = readSoundFile(path, 2, sound, error);
        // _exit returns the result as the exit status without running exit handlers or flushing
        // stdio buffers copied from the parent. It is 0 only when reading fails and the error
        // names the file.
        _exit(!read && error.find("private.wav") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    // A child killed by a signal fails WIFEXITED; any exit status but 0 fails the expectation.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace obrelle
