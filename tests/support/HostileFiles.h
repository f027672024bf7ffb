// Sound files a user may throw at the program, shared by the reader, renderer
// and window tests: each either reads correctly or must fail with a message.
#pragma once

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrelle::testing {

// One row of the table: how to make the file and what reading it must give. frames and head count
// only when reads is true, and windowMessage is empty exactly when reads is true.
struct HostileFile {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // writes the file, returns its path
    bool reads;
    int64_t frames;               // when it reads
    std::vector<int16_t> head;    // its first samples at 16 bits, when it reads
    const char* windowMessage;    // what the window says when it does not
};

inline std::string truncatedWav(const TempDir& dir, const char* name, std::uintmax_t cut)
{
    const std::string path = dir.file(name);
    // Writes 100 stereo 16-bit frames of 1234, then cuts `cut` bytes off the end. A frame is 4
    // bytes, so cutting 40 leaves 90 whole frames and cutting 3 leaves 99 and part of one.
    writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>(2 * 100, 1234));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - cut);
    return path;
}

// Ends the test program if a case blocks (a FIFO opened for reading waits
// for a writer forever), naming the case: a failure, not a hang.
class HangGuard {
public:
    // A process has only one alarm, so a second guard replaces the first guard's case name and
    // timer.
    explicit HangGuard(const char* name, unsigned seconds = 60)
    {
        current() = name;
        // signal needs a plain function, so the handler is a captureless lambda and reads the name
        // from current(). It calls only write and _exit, which may run inside a signal handler.
        std::signal(SIGALRM, [](int) {
            const char* const lead = "\nblocked, given up: ";
            (void)!write(2, lead, std::strlen(lead));
            (void)!write(2, current(), std::strlen(current()));
            (void)!write(2, "\n", 1);
            // Exit code 3 ends the whole test program after naming the blocked case on standard
            // error.
            _exit(3);
        });
        alarm(seconds);
    }
    ~HangGuard()
    {
        // Cancels the pending alarm and restores the default handling once the case finishes in
        // time.
        alarm(0);
        std::signal(SIGALRM, SIG_DFL);
    }
    // Not copyable, because each copy's destructor would cancel the one process-wide alarm.
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    static const char*& current()
    {
        // A function-local static gives the handler a single place to read the name from, with no
        // global definition needed in this header.
        static const char* name = "";
        return name;
    }
};

// A stereo 16-bit WAV at 44.1 kHz whose header announces `frames` frames and
// whose data is a hole in the file: as long as it claims, on no disk.
inline bool sparseWav(const std::string& path, int64_t frames)
{
    // Two channels of 16 bits make 4 bytes a frame, so 1000 frames claim 4000 data bytes.
    const auto dataBytes = static_cast<uint64_t>(frames) * 4;
    // Writes the low 32 bits with the least significant byte first, which is how WAV stores sizes.
    const auto le32 = [](uint64_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    };
    const auto le16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    // The RIFF size is the data plus the 36 header bytes that follow it, capped at the 32-bit
    // maximum. The fmt chunk is 16 bytes: PCM format 1, 2 channels, 44100 Hz, 176400 bytes a
    // second, 4-byte frames, 16 bits. The whole header is 44 bytes.
    const std::string header = "RIFF" + le32(std::min<uint64_t>(dataBytes + 36, 0xFFFFFFFF)) + "WAVE" + "fmt " +
                               le32(16) + le16(1) + le16(2) + le32(44100) + le32(44100 * 4) + le16(4) + le16(16) +
                               "data" + le32(dataBytes);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
                    ftruncate(fd, static_cast<off_t>(header.size() + dataBytes)) == 0;
    // Once the file is open, close runs even when writing failed, so the descriptor is released in
    // every case.
    return close(fd) == 0 && ok;
}

template <typename T>
std::function<std::string(const TempDir&)> soundOf(std::string name, int format, int channels, int rate,
                                                   std::vector<T> data)
{
    // Captures name, format and data by value, so the lambda stays usable after soundOf returns.
    // Each call rewrites the file and ignores writeSound's result.
    return [=](const TempDir& d) {
        writeSound(d.file(name), format, channels, rate, data);
        return d.file(name);
    };
}

inline std::vector<HostileFile> hostileFiles()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int pcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const char* const unsupported = "Error opening file. Unsupported file format?";
    const char* const noFrames = "This sound file holds no audio frames, so there is nothing to play.";
    // Heads are at 16 bits. Files with more than two channels keep the first two, and mono is
    // doubled onto both channels. A 24-bit 1<<20 is expected as 16, which is 1<<20 divided by
    // 65536. NaN reads as 0, and the infinities clip to the 16-bit ends.
    return {
        {"one frame", soundOf("one.wav", pcm16, 2, 44100, std::vector<short>{7, -7}), true, 1, {7, -7}, ""},
        {"six channels: the first two are used",
         soundOf("six.wav", pcm16, 6, 44100, std::vector<short>{1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}), true, 2,
         {1, 2, 11, 12}, ""},
        {"eight channels",
         soundOf("eight.wav", pcm16, 8, 48000, std::vector<short>{-1, -2, 0, 0, 0, 0, 0, 9}), true, 1, {-1, -2}, ""},
        {"8-bit", soundOf("u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, std::vector<short>{256, -512, 0}),
         true, 3, {256, 256, -512, -512, 0, 0}, ""},
        {"96 kHz", soundOf("96k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000, std::vector<int>(2 * 500, 1 << 20)),
         true, 500, {16, 16}, ""},
        {"384 kHz", soundOf("384k.wav", pcm16, 2, 384000, std::vector<short>(2 * 900, -3)), true, 900, {-3, -3}, ""},
        {"NaN and infinite floats",
         soundOf("nan.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, std::vector<double>{nan, inf, -inf, 0.5}), true,
         2, {0, 32767, -32768, 16384}, ""},
        {"header claims more frames than the data holds",
         [](const TempDir& d) { return truncatedWav(d, "short.wav", 40); }, true, 90, {1234, 1234}, ""},
        {"data cut mid-frame", [](const TempDir& d) { return truncatedWav(d, "cut.wav", 3); }, true, 99, {1234, 1234},
         ""},
        {"name with spaces and non-ASCII characters",
         soundOf("my sound \xc3\xbc\xc3\xa9 \xe2\x99\xab.wav", pcm16, 2, 22050, std::vector<short>{1, 2, 3, 4}), true, 2,
         {1, 2, 3, 4}, ""},
        {"a directory", [](const TempDir& d) { return d.path().string(); }, false, 0, {}, unsupported},
        {"an empty file",
         [](const TempDir& d) {
             // The temporary stream creates the file empty and closes it at the end of the
             // statement.
             std::ofstream(d.file("empty.wav"));
             return d.file("empty.wav");
         },
         false, 0, {}, unsupported},
        {"a header with no frames", soundOf("none.wav", pcm16, 2, 44100, std::vector<short>{}), false, 0, {}, noFrames},
        {"text, not sound",
         [](const TempDir& d) {
             // Plain text that starts with RIFF but has no valid header after it.
             std::ofstream(d.file("notes.wav")) << "RIFF? no, just words\n";
             return d.file("notes.wav");
         },
         false, 0, {}, unsupported},
        {"a file that is not there", [](const TempDir& d) { return d.file("missing.wav"); }, false, 0, {}, unsupported},
        {"a FIFO: nothing may wait for a writer",
         [](const TempDir& d) {
             // Opening this FIFO for reading would wait for a writer forever; HangGuard turns such
             // a wait into a failure.
             mkfifo(d.file("fifo.wav").c_str(), 0644);
             return d.file("fifo.wav");
         },
         false, 0, {}, unsupported},
        {"a link to an endless device",
         [](const TempDir& d) {
             // A symlink to /dev/zero, which gives an endless stream of zero bytes.
             std::filesystem::create_symlink("/dev/zero", d.file("zero.wav"));
             return d.file("zero.wav");
         },
         false, 0, {}, unsupported},
        {"a link to a sound file",
         [](const TempDir& d) {
             writeSound(d.file("real.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>{5, 6});
             // Reading must follow the link to the real file, which holds a single frame.
             std::filesystem::create_symlink(d.file("real.wav"), d.file("link.wav"));
             return d.file("link.wav");
         },
         true, 1, {5, 6}, ""},
    };
}

} // namespace obrelle::testing
