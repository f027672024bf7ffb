// Sound files a user may throw at the program, shared by the reader, renderer
// and window tests: each either reads correctly or must fail with a message.
#pragma once

#include "SoundFiles.h"
#include "TempDir.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace obrelle::testing {

// One case: make builds it inside the TempDir it is given. frames and head are checked only when
// reads is true, and windowMessage only when it is false.
struct HostileFile {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // writes the file, returns its path
    bool reads;
    int64_t frames;               // when it reads
    std::vector<int16_t> head;    // its first samples at 16 bits, when it reads
    const char* windowMessage;    // what the window says when it does not
};

// Writes 100 stereo 16-bit frames of 1234, then cuts `cut` bytes off the end with the header left
// as it was. The data is 400 bytes at 4 per frame, so cutting 40 leaves 90 whole frames, and
// cutting 3 leaves 397 bytes: 99 whole frames and part of one.
inline std::string truncatedWav(const TempDir& dir, const char* name, std::uintmax_t cut)
{
    const std::string path = dir.file(name);
    writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>(2 * 100, 1234));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - cut);
    return path;
}

template <typename T>
std::function<std::string(const TempDir&)> soundOf(std::string name, int format, int channels, int rate,
                                                   std::vector<T> data)
{
    // Copies name, format and data into the maker, so it still works after the arguments are gone
    // and builds the same file in each TempDir it gets.
    return [=](const TempDir& d) {
        writeSound(d.file(name), format, channels, rate, data);
        return d.file(name);
    };
}

// Six and eight channels keep the first two values of each frame (12 values at 6 channels are 2
// frames: 1, 2, 11, 12). The mono 8-bit file gives each sample twice. The 24-bit value 1 << 20
// read at 16 bits keeps its top 16 bits, which is 16. NaN reads as 0 and the infinities as the
// 16-bit limits.
inline std::vector<HostileFile> hostileFiles()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int pcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Shared by the four cases that are no sound file at all. A valid header with no frames gets
    // noFrames instead.
    const char* const unsupported = "Error opening file. Unsupported file format?";
    const char* const noFrames = "This sound file holds no audio frames, so there is nothing to play.";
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
             // The unnamed stream closes at the end of the statement and leaves a zero-byte file.
             std::ofstream(d.file("empty.wav"));
             return d.file("empty.wav");
         },
         false, 0, {}, unsupported},
        {"a header with no frames", soundOf("none.wav", pcm16, 2, 44100, std::vector<short>{}), false, 0, {}, noFrames},
        {"text, not sound",
         [](const TempDir& d) {
             std::ofstream(d.file("notes.wav")) << "RIFF? no, just words\n";
             return d.file("notes.wav");
         },
         false, 0, {}, unsupported},
        {"a file that is not there", [](const TempDir& d) { return d.file("missing.wav"); }, false, 0, {}, unsupported},
    };
}

} // namespace obrelle::testing
