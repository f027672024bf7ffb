// Sound files a user may throw at the program: each one either reads (and
// renders) correctly or fails with a message, never a crash.
#include "source/SoundReader.h"
#include "tools/render/Render.h"

#include "tests/support/HostileFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrelle {
namespace {

using testing::HostileFile;
using testing::hostileFiles;
using testing::TempDir;
using testing::writeSound;

TEST(HostileSounds, EachReadsCorrectlyOrFailsWithAMessage)
{
    for (const HostileFile& c : hostileFiles()) {
        const testing::HangGuard guard(c.name);
        TempDir dir;
        const std::string path = c.make(dir);
        SourceSound sound;
        std::string error;
        const bool read = readSoundFile(path, 2, sound, error);
        ASSERT_EQ(read, c.reads) << c.name << ": " << error;
        RenderOptions options;
        options.input = path;
        options.output = dir.file("cloud.wav");
        options.frames = 3000;
        options.seeded = true;
        RenderSummary summary;
        if (!read) {
            EXPECT_FALSE(error.empty()) << c.name;
            // The renderer refuses it too, and leaves no output behind.
            error.clear();
            EXPECT_FALSE(renderToFile(options, summary, error)) << c.name;
            EXPECT_FALSE(error.empty()) << c.name;
            EXPECT_FALSE(std::filesystem::exists(options.output)) << c.name;
            continue;
        }
        EXPECT_EQ(sound.frames, c.frames) << c.name;
        for (std::size_t i = 0; i < c.head.size(); ++i)
            EXPECT_EQ(sound.samples16[i], c.head[i]) << c.name << " sample " << i;

        // And the renderer makes a cloud of it, at its own rate.
        ASSERT_TRUE(renderToFile(options, summary, error)) << c.name << ": " << error;
        SF_INFO info{};
        SNDFILE* f = sf_open(options.output.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << c.name;
        sf_close(f);
        EXPECT_EQ(info.samplerate, sound.sampleRate) << c.name;
        EXPECT_EQ(info.frames, 3008) << c.name;
    }
}

TEST(HostileSounds, AFileWithoutReadPermissionIsRefused)
{
    TempDir dir;
    const std::string path = dir.file("private.wav");
    ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>{1, 2}));
    std::filesystem::permissions(path, std::filesystem::perms::owner_write);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // Root reads anything: try as an ordinary user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(geteuid() == 0 ? 3 : 4);
        SourceSound sound;
        std::string error;
        const bool read = readSoundFile(path, 2, sound, error);
        _exit(!read && error.find("private.wav") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace obrelle
