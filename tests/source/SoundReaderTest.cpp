// Reading sound files into the engine's interleaved stereo samples.
#include "source/SoundReader.h"

#include "tests/support/HostileFiles.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrelle {
namespace {

using testing::TempDir;
using testing::writeSound;

// Copies the interleaved stereo samples out: two values per frame, left then right, so a sound of
// 3 frames gives 6 values.
std::vector<int16_t> asVector(const SourceSound& s)
{
    return std::vector<int16_t>(s.samples16.get(), s.samples16.get() + 2 * s.frames);
}

// The 32-bit counterpart, for reads at depth 3, which fill samples32 rather than samples16.
std::vector<int32_t> asVector32(const SourceSound& s)
{
    return std::vector<int32_t>(s.samples32.get(), s.samples32.get() + 2 * s.frames);
}

// Stereo passes through, mono is copied to both sides, and wider layouts keep only their first two
// channels per frame: the six-channel frames {1..6} and {11..16} become 1, 2, 11, 12.
TEST(SoundReader, ChannelLayoutsBecomeStereo)
{
    TempDir dir;
    struct Case {
        const char* name;
        int channels;
        std::vector<short> data;
        std::vector<int16_t> stereo;
    };
    const Case cases[] = {
        {"stereo", 2, {1000, -1000, 32767, -32768}, {1000, -1000, 32767, -32768}},
        {"mono", 1, {5, -7, 9}, {5, 5, -7, -7, 9, 9}},
        {"six channels", 6, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}, {1, 2, 11, 12}},
        {"eight channels", 8, {-1, -2, 0, 0, 0, 0, 0, 9}, {-1, -2}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.channels, 22050, c.data));
        SourceSound sound;
        std::string error;
        ASSERT_TRUE(readSoundFile(path, 2, sound, error)) << c.name << ": " << error;
        EXPECT_EQ(asVector(sound), c.stereo) << c.name;
        EXPECT_EQ(sound.sampleRate, 22050);

        // In 24-bit mode the library fills the upper bits of the 32-bit values.
        ASSERT_TRUE(readSoundFile(path, 3, sound, error)) << c.name;
        std::vector<int32_t> wide;
        // Times 65536 puts the 16-bit value in the top half: 1000 becomes 65,536,000 and -32768
        // becomes the int32 minimum.
        for (int16_t v : c.stereo)
            wide.push_back(static_cast<int32_t>(v) * 65536);
        EXPECT_EQ(asVector32(sound), wide) << c.name;
    }
}

TEST(SoundReader, FloatFilesScaleFullScaleToFullScale)
{
    TempDir dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> data = {0.5, -1.0, 1.5, nan, -0.25, 1e-9, -3.0, 0.0};
    // The expected values scale by 32767 (or 2147483647 at depth 3), round to nearest, clamp and
    // turn NaN into 0: 0.5 gives 16383.5, which rounds to 16384; -0.25 gives -8192; 1.5 clamps to
    // 32767 and -3.0 to -32768.
    const std::vector<int16_t> as16 = {16384, -32767, 32767, 0, -8192, 0, -32768, 0};
    // 1e-9 vanishes at 16 bits but scales to about 2.15 at 32 bits, which rounds to 2.
    const std::vector<int32_t> as32 = {1073741824, -2147483647, 2147483647, 0, -536870912, 2,
                                       std::numeric_limits<int32_t>::min(), 0};
    for (const int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        const std::string path = dir.file("float.wav");
        ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | subtype, 2, 48000, data));
        SourceSound sound;
        std::string error;
        ASSERT_TRUE(readSoundFile(path, 2, sound, error)) << error;
        EXPECT_EQ(asVector(sound), as16) << subtype;
        ASSERT_TRUE(readSoundFile(path, 3, sound, error)) << error;
        EXPECT_EQ(asVector32(sound), as32) << subtype;
    }

    // Mono float is spread like any mono file.
    const std::string mono = dir.file("mono.wav");
    ASSERT_TRUE(writeSound(mono, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, std::vector<double>{0.25}));
    SourceSound sound;
    std::string error;
    ASSERT_TRUE(readSoundFile(mono, 2, sound, error));
    // 0.25 times 32767 is 8191.75, which rounds to 8192 on each side.
    EXPECT_EQ(asVector(sound), (std::vector<int16_t>{8192, 8192}));
}

TEST(SoundReader, TwentyFourBitFilesReadAsSixteenBitKeepTheTopBits)
{
    TempDir dir;
    const std::string path = dir.file("24.wav");
    ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000,
                           std::vector<int>{0x12345600, -0x12345600}));
    SourceSound sound;
    std::string error;
    ASSERT_TRUE(readSoundFile(path, 2, sound, error));
    // The file holds 0x123456 in 24 bits; dropping the low byte floors, so the positive value
    // gives 0x1234 but the negative one gives -0x1235, not -0x1234.
    EXPECT_EQ(asVector(sound), (std::vector<int16_t>{0x1234, -0x1235}));
    ASSERT_TRUE(readSoundFile(path, 3, sound, error));
    // The low byte written was zero, so the 32-bit read gets back exactly what was written.
    EXPECT_EQ(asVector32(sound), (std::vector<int32_t>{0x12345600, -0x12345600}));
    EXPECT_EQ(sound.sampleRate, 96000);
}

TEST(SoundReader, FailuresExplainThemselves)
{
    TempDir dir;
    const std::string empty = dir.file("empty.wav");
    ASSERT_TRUE(writeSound(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>{}));
    SourceSound sound;
    std::string error;
    EXPECT_FALSE(readSoundFile(empty, 2, sound, error));
    // An empty file fails with the exact noFrames message, not merely some message.
    EXPECT_EQ(error, readStatusMessage(ReadStatus::noFrames));

    EXPECT_FALSE(readSoundFile(dir.file("missing.wav"), 2, sound, error));
    // A missing file's message must name the file, so the user can tell which one failed.
    EXPECT_NE(error.find("missing.wav"), std::string::npos) << error;

    SF_INFO tooLong{};
    // With two channels, 2^30 frames is refused and one frame fewer is accepted, so the limit lies
    // exactly between them.
    tooLong.frames = int64_t{1} << 30;
    tooLong.channels = 2;
    EXPECT_EQ(checkSoundInfo(tooLong), ReadStatus::tooLong);
    tooLong.frames -= 1;
    EXPECT_EQ(checkSoundInfo(tooLong), ReadStatus::ok);
}

// Pipes, devices and folders are refused with a reason, whether named directly or reached through
// a link; a link to a regular file opens.
TEST(SoundReader, OnlyRegularFilesAreOpenedAndLinksAreFollowed)
{
    TempDir dir;
    const std::string sound = dir.file("sound.wav");
    ASSERT_TRUE(writeSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, std::vector<short>{1, 2, 3}));
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0644), 0);
    std::filesystem::create_symlink(dir.file("fifo.wav"), dir.file("to-fifo.wav"));
    std::filesystem::create_symlink("/dev/null", dir.file("null.wav"));
    std::filesystem::create_symlink(sound, dir.file("to-sound.wav"));
    struct Case {
        std::string path;
        const char* reason;  // empty: it opens
    };
    const Case cases[] = {
        {dir.file("fifo.wav"), "named pipe"},
        {dir.file("to-fifo.wav"), "named pipe"},
        {dir.file("null.wav"), "device"},
        {dir.path().string(), "folder"},
        {dir.file("to-sound.wav"), ""},
    };
    for (const Case& c : cases) {
        const testing::HangGuard guard(c.path.c_str());
        SF_INFO info{};
        // Preset to 99 so each case shows that openSoundFile writes info: 0 when it refuses, the
        // real 3 frames when it opens.
        info.frames = 99;
        std::string reason;
        SNDFILE* file = openSoundFile(c.path, info, reason);
        if (*c.reason == '\0') {
            ASSERT_NE(file, nullptr) << c.path << ": " << reason;
            EXPECT_EQ(info.frames, 3);
            EXPECT_EQ(sf_close(file), 0);
            continue;
        }
        EXPECT_EQ(file, nullptr) << c.path;
        // The reason is matched as a substring, so any message that contains the word passes.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.path << ": " << reason;
        EXPECT_EQ(info.frames, 0) << c.path;
    }
}

// Samples that say where they belong: any frame stored in the wrong place or
// lost at a chunk's or a block's edge shows.
short patternSample(int64_t frame, int channel)
{
    // Channel 0 counts modulo 30011 and channel 1 counts down modulo 28001, so the two sides never
    // agree for long and a shifted frame shows: frame 30011 is 0 on the left but -2010 on the
    // right. Every value fits a short.
    return static_cast<short>(channel == 0 ? frame % 30011 : -(frame % 28001));
}

std::vector<short> pattern(int64_t frames, int channels)
{
    // Interleaved as the file stores it, frames times channels values.
    std::vector<short> data;
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            data.push_back(patternSample(f, c));
    return data;
}

// Long sounds cross the reader's chunks and, for compressed files, its
// blocks of memory; every sample must land in its place, at both widths.
TEST(SoundReader, LongSoundsArriveWhole)
{
    TempDir dir;
    struct Case {
        const char* name;
        int format;
        int channels;
        int64_t frames;
    };
    const Case cases[] = {
        {"stereo WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 600000},
        {"mono WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 70000},
        {"stereo FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 2500000},
        {"mono FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 2500000},
        {"three-channel FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 3, 1100000},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("long");
        ASSERT_TRUE(writeSound(path, c.format, c.channels, 44100, pattern(c.frames, c.channels))) << c.name;
        for (const int32_t depth : {2, 3}) {
            SourceSound sound;
            std::string error;
            ASSERT_TRUE(readSoundFile(path, depth, sound, error)) << c.name << ": " << error;
            ASSERT_EQ(sound.frames, c.frames) << c.name;
            int64_t wrong = 0;
            for (int64_t f = 0; f < c.frames; ++f) {
                for (int side = 0; side < 2; ++side) {
                    // A mono file is checked against channel 0 on both sides; a three-channel file
                    // only against its first two.
                    const int channel = c.channels == 1 ? 0 : side;
                    const int64_t i = 2 * f + side;
                    // At depth 3, dividing by 65536 recovers the 16-bit value, since the low half
                    // is zero for 16-bit sources.
                    const int32_t got = depth == 2 ? sound.samples16[i] : sound.samples32[i] / 65536;
                    // Mismatches are counted, not asserted one by one, so a misplaced block yields
                    // one failure instead of millions.
                    wrong += got != patternSample(f, channel);
                }
            }
            EXPECT_EQ(wrong, 0) << c.name << " at depth " << depth;
        }
    }
}

// The smaps entry of the mapping that holds `address`: its header line and
// fields; empty when nothing is mapped there.
std::string mappingAt(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::string entry;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        char dash = 0;
        std::istringstream fields(line);
        // Header lines start "start-end perms", where the first space comes before any colon (the
        // device field's colon comes later); field lines such as "VmFlags: ..." have the colon
        // first. A header line without a colon still qualifies, because npos is greater than any
        // position.
        const bool header = line.find(':') > line.find(' ') && (fields >> std::hex >> start >> dash >> end) && dash == '-';
        if (header) {
            // The next header after the matching one ends its entry.
            if (inside)
                break;
            inside = start <= at && at < end;
        }
        if (inside)
            entry += line + "\n";
    }
    return entry;
}

// A long sound lies in a 2 MiB-aligned mapping of its own advised for huge
// pages ("hg" among the mapping's flags), so reading it takes a page fault per
// huge page; dropping the sound unmaps it. Both ways of filling the buffer:
// read straight in (WAV), and gathered from blocks (FLAC). A small sound stays
// on the heap.
TEST(SoundReader, LongSoundsLieInHugePageMappings)
{
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    TempDir dir;
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16};
    for (const int format : formats) {
        const std::string path = dir.file("long");
        // At depth 2 that is 4,800,000 bytes, more than two 2 MiB huge pages; at depth 3 it is
        // 9,600,000 bytes.
        const int64_t frames = 1200000;  // more than one of the reader's blocks
        ASSERT_TRUE(writeSound(path, format, 2, 44100, pattern(frames, 2)));
        for (const int32_t depth : {2, 3}) {
            // Labels every failure in this loop with the format and the depth.
            SCOPED_TRACE(std::to_string(format) + " at depth " + std::to_string(depth));
            SourceSound sound;
            std::string error;
            ASSERT_TRUE(readSoundFile(path, depth, sound, error)) << error;
            ASSERT_EQ(sound.frames, frames);
            const void* samples = depth == 2 ? static_cast<const void*>(sound.samples16.get())
                                             : static_cast<const void*>(sound.samples32.get());
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(samples) % kHugePageBytes, 0u);
            const std::string mapping = mappingAt(samples);
            ASSERT_FALSE(mapping.empty());
            const std::size_t flags = mapping.find("VmFlags:");
            ASSERT_NE(flags, std::string::npos) << mapping;
            // The search starts at VmFlags, so only a flag can match, not text from another field.
            EXPECT_NE(mapping.find(" hg", flags), std::string::npos) << mapping;
            EXPECT_EQ(depth == 2 ? sound.samples16[2 * frames - 1] : sound.samples32[2 * frames - 1] / 65536,
                      patternSample(frames - 1, 1));
            // Dropping the sound must release the buffer, so the address afterwards belongs to no
            // mapping.
            sound = SourceSound{};
            EXPECT_EQ(mappingAt(samples), "") << "still mapped after the sound was dropped";
        }
    }
    const std::string small = dir.file("small.wav");
    ASSERT_TRUE(writeSound(small, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, pattern(1000, 2)));
    SourceSound sound;
    std::string error;
    ASSERT_TRUE(readSoundFile(small, 2, sound, error)) << error;
    // 1000 frames take 4000 bytes, which the reader keeps in ordinary heap memory without the
    // huge-page advice.
    EXPECT_EQ(mappingAt(sound.samples16.get()).find(" hg"), std::string::npos);
}

TEST(SoundReader, ProgressIsToldAndCanCancel)
{
    TempDir dir;
    for (const int channels : {2, 1}) {
        const std::string path = dir.file("sound.wav");
        const int64_t frames = 700000;
        ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, 44100, pattern(frames, channels)));
        std::vector<int64_t> told;
        // The watcher gets the frames done so far and the announced total; returning true lets the
        // read go on.
        const auto watch = [&](int64_t done, int64_t announced) {
            EXPECT_EQ(announced, frames);
            told.push_back(done);
            return true;
        };
        SourceSound sound;
        std::string error;
        ASSERT_TRUE(readSoundFile(path, 2, sound, error, watch)) << error;
        ASSERT_GE(told.size(), 3u) << channels;
        // Progress is told before each chunk: first at 0, never decreasing, and never with the
        // full count, since no call comes after the last chunk.
        EXPECT_EQ(told.front(), 0);
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_LT(told.back(), frames);

        // Cancelled after the first chunk: a failure with nothing kept.
        int calls = 0;
        // The second call returns false, so one chunk is read and then the read stops.
        const auto cancel = [&](int64_t, int64_t) { return ++calls < 2; };
        EXPECT_FALSE(readSoundFile(path, 3, sound, error, cancel));
        EXPECT_EQ(error, readStatusMessage(ReadStatus::cancelled));
        EXPECT_EQ(calls, 2);
        // The sound still held the depth-2 result from the first read, so these checks show that a
        // cancelled read clears it and does not leave the old buffers.
        EXPECT_EQ(sound.samples16, nullptr);
        EXPECT_EQ(sound.samples32, nullptr);
    }
}

// Patches a FLAC file's stream header to announce `frames` frames.
void announceFlacFrames(const std::string& path, int64_t frames)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    char bytes[5];
    // In a FLAC file, byte 21 starts the 36-bit total-sample count: its low nibble holds the top
    // four bits and the next four bytes hold the rest, while its high nibble belongs to the
    // bits-per-sample field and is kept.
    f.seekg(21);
    f.read(bytes, 5);
    bytes[0] = static_cast<char>((bytes[0] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 1; i < 5; ++i)
        bytes[i] = static_cast<char>((frames >> (8 * (4 - i))) & 0xFF);
    f.seekp(21);
    f.write(bytes, 5);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces ASan and TSan with these macros; Clang reports them through __has_feature.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A small file that announces the longest sound there may be reads what it
// holds, with a few hundred megabytes of address space to do it in (its
// header's word would need gigabytes): a WAV, whose data cannot be longer than
// the file, and a FLAC, whose header nothing but the decoding can confirm.
TEST(SoundReader, AHeaderAnnouncingHugeLengthTakesNoMoreThanTheFileHolds)
{
    if (kSanitized)
        GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
    TempDir dir;
    const std::string wav = dir.file("liar.wav");
    ASSERT_TRUE(testing::sparseWav(wav, kMaxSoundFrames));
    // A 44-byte header plus 3000 stereo 16-bit frames of 4 bytes each; the header still announces
    // kMaxSoundFrames.
    std::filesystem::resize_file(wav, 44 + 4 * 3000);  // holds 3000 frames
    const std::string flac = dir.file("liar.flac");
    ASSERT_TRUE(writeSound(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, pattern(50000, 2)));
    announceFlacFrames(flac, kMaxSoundFrames);
    SF_INFO info{};
    // Confirms the library believes the patched count, so the read below really meets the false
    // length.
    SNDFILE* f = sf_open(flac.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    ASSERT_EQ(info.frames, kMaxSoundFrames);

    // The address-space limit is set only in the child, so the test process itself keeps its full
    // space.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        // The first statm field is the current size in pages; the limit adds 300 MiB (314,572,800
        // bytes) to it.
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{300} << 20);
        const rlimit space{limit, limit};
        // Exit status 2 means the limit could not be set, which the parent reports as a failure.
        if (setrlimit(RLIMIT_AS, &space) != 0)
            _exit(2);
        int failures = 0;
        for (const int32_t depth : {2, 3}) {
            SourceSound sound;
            std::string error;
            // Each failed read or wrong length adds one, up to four in all; the exit status
            // carries the count, so 0 means every read passed.
            failures += !readSoundFile(wav, depth, sound, error) || sound.frames != 3000;
            failures += !readSoundFile(flac, depth, sound, error) || sound.frames != 50000;
        }
        // _exit ends the child without running the test framework's exit handlers.
        _exit(failures);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal, for example after running out of address space, does not count
    // as having exited.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "loads that failed within the limit";
}

} // namespace
} // namespace obrelle
