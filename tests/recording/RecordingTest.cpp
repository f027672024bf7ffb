// The recording path without the window: the ring, the writer thread, the
// file it leaves, also when the process dies mid-way.
#include "engine/FrameRing.h"
#include "recording/Recorder.h"
#include "recording/WavWriter.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrelle {
namespace {

using testing::TempDir;
using testing::firstBytes;

// Runs `body` in a child process whose files cannot grow past `bytes`, as on
// a disk that is full there. The child's exit status (what `body` returned),
// or -1 when it did not exit.
int onAFullDisk(rlim_t bytes, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(FrameRing, KeepsExactFramesAcrossWrapAroundAndRefusesWhatDoesNotFit)
{
    FrameRing ring(64);  // 16 frames of 2 x int16
    ring.reset(4);
    ASSERT_EQ(ring.capacityFrames(), 16u);
    int16_t next = 0;
    int16_t expected = 0;
    for (int round = 0; round < 50; ++round) {
        const std::size_t count = 1 + static_cast<std::size_t>(round % 7);
        std::vector<int16_t> in(2 * count);
        for (auto& v : in)
            v = next++;
        ASSERT_TRUE(ring.push(in.data(), count)) << round;
        std::vector<int16_t> out(2 * 16);
        const std::size_t got = ring.pop(out.data(), 16);
        ASSERT_EQ(got, count);
        for (std::size_t i = 0; i < 2 * got; ++i)
            ASSERT_EQ(out[i], expected++) << round;
    }
    std::vector<int16_t> block(2 * 10, 7);
    EXPECT_TRUE(ring.push(block.data(), 10));
    EXPECT_FALSE(ring.push(block.data(), 7));  // 6 free: the whole buffer is refused
    EXPECT_EQ(ring.readableFrames(), 10u);
    EXPECT_TRUE(ring.push(block.data(), 6));
    EXPECT_EQ(ring.readableFrames(), 16u);
}

// Pushes `buffers` buffers of `frames` frames as the callback would, counting
// the frames of any buffer that finds no room.
template <typename Sample>
std::vector<Sample> feed(Recorder& recorder, int buffers, std::size_t frames, bool pace)
{
    std::vector<Sample> all;
    std::vector<Sample> buffer(2 * frames);
    Sample v = 0;
    for (int b = 0; b < buffers; ++b) {
        for (auto& s : buffer)
            s = static_cast<Sample>(v += sizeof(Sample) == 2 ? 3 : 3 << 8);
        if (recorder.ring().push(buffer.data(), frames))
            all.insert(all.end(), buffer.begin(), buffer.end());
        else
            recorder.dropped().fetch_add(frames);
        if (pace && b % 64 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return all;
}

TEST(Recorder, WritesExactlyThePushedFramesInBothWidths)
{
    TempDir dir;
    for (const int32_t depth : {2, 3}) {
        const std::string path = dir.file("take" + std::to_string(depth) + ".wav");
        Recorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.start(path, 48000, depth, error)) << error;
        SF_INFO info;
        if (depth == 2) {
            const std::vector<int16_t> pushed = feed<int16_t>(recorder, 3000, 64, true);
            const RecordingResult result = recorder.finish();
            EXPECT_TRUE(result.complete()) << result.problem();
            EXPECT_EQ(result.framesWritten, 3000 * 64);
            EXPECT_EQ(testing::readSound<int16_t>(path, info), pushed);
            EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        } else {
            const std::vector<int32_t> pushed = feed<int32_t>(recorder, 3000, 64, true);
            EXPECT_TRUE(recorder.finish().complete());
            EXPECT_EQ(testing::readSound<int32_t>(path, info), pushed);
            EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        }
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_FALSE(recorder.active());
        // Under 4 GiB the file is a plain RIFF WAVE file with format tag 1,
        // not RF64 nor the extensible tag, so that every WAV reader takes it.
        EXPECT_EQ(firstBytes(path, 4), "RIFF");
        EXPECT_EQ(testing::plainWavReading(path), (depth == 2 ? "2 2 48000 " : "2 3 48000 ") + std::to_string(3000 * 64) + "\n");
        // Other programs agree on the format.
        std::string seen;
        for (const char* option : {"-b", "-c", "-r"}) {
            FILE* sox = popen(("soxi " + std::string(option) + " '" + path + "' 2>&1").c_str(), "r");
            ASSERT_NE(sox, nullptr);
            char line[64];
            while (std::fgets(line, sizeof line, sox))
                seen += line;
            pclose(sox);
        }
        EXPECT_EQ(seen, std::string(depth == 2 ? "16" : "24") + "\n2\n48000\n");
    }
}

TEST(Recorder, AFullRingIsCountedAndReported)
{
    TempDir dir;
    // A ring of 1024 frames, far below the writer's chunk: it waits a quarter
    // of a second before it drains, so buffers pushed at once find it full.
    Recorder recorder(4096);
    std::string error;
    ASSERT_TRUE(recorder.start(dir.file("fast.wav"), 44100, 2, error));
    const std::vector<int16_t> kept = feed<int16_t>(recorder, 10, 1000, false);
    const RecordingResult result = recorder.finish();
    EXPECT_EQ(kept.size(), 2u * 1000);
    EXPECT_EQ(result.framesDropped, 9000u);
    EXPECT_EQ(static_cast<std::size_t>(result.framesWritten), kept.size() / 2);
    EXPECT_FALSE(result.complete());
    EXPECT_NE(result.problem().find(std::to_string(result.framesDropped) + " frames"), std::string::npos);
    SF_INFO info;
    EXPECT_EQ(testing::readSound<int16_t>(dir.file("fast.wav"), info), kept);
}

TEST(Recorder, AFileThatCannotBeCreatedIsExplained)
{
    TempDir dir;
    Recorder recorder;
    std::string error;
    const std::string path = dir.file("no/such/folder/take.wav");
    EXPECT_FALSE(recorder.start(path, 44100, 2, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(recorder.active());
}

// The file's name and its folder as the user reads them, whatever the path
// looks like.
TEST(Recorder, AnEndedRecordingIsNamedWithItsFolder)
{
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
    };
    for (const Case& c : {Case{"/home/me/take.wav", "take.wav", "/home/me"}, Case{"/take.wav", "take.wav", "/"},
                          Case{"//a//b/take.wav", "take.wav", "/a/b"}, Case{"/a/./b/take", "take", "/a/./b"},
                          Case{"take.wav", "take.wav", ""}, Case{"a/b/take.wav", "take.wav", "a/b"},
                          Case{"/a/b/", "", "/a/b"}, Case{"/home/m\xc3\xa9/t\xc3\xa4ke.wav", "t\xc3\xa4ke.wav", "/home/m\xc3\xa9"}}) {
        EXPECT_EQ(recordingEndedText(c.path, "there"),
                  std::string("The recording \"") + c.name + "\" ended there; it is complete, in " + c.folder + ".");
    }
}

TEST(Recorder, AStartThatFailsOnAFullDiskLeavesNoFileBehind)
{
    // A new name, and an old file the user chose to overwrite: either way the
    // failed start leaves no empty file where a recording seems to be.
    for (const bool existed : {false, true}) {
        TempDir dir;
        const std::string path = dir.file("take.wav");
        if (existed)
            std::ofstream(path) << "an older recording";
        // Not even the header fits: the disk is full from the first byte.
        const int status = onAFullDisk(0, [&] {
            Recorder recorder;
            std::string error;
            const bool started = recorder.start(path, 44100, 2, error);
            return started ? 3 : recorder.active() ? 4 : error.find(path) == std::string::npos ? 5 : 0;
        });
        EXPECT_EQ(status, 0) << "existed " << existed;
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << "existed " << existed << ", " << st.st_size << " bytes left";
    }
}

// Past 4 GiB a RIFF header's 32-bit sizes would wrap; the file turns into
// RF64, whose header keeps 64-bit sizes, and reads back whole.
TEST(WavWriter, PastFourGiBTheFileBecomesRF64AndReadsBackWhole)
{
    TempDir dir;
    constexpr int64_t kChunk = int64_t{1} << 22;       // frames, 16 MiB of 16-bit stereo
    constexpr int64_t kFrames = (int64_t{1} << 30) + kChunk;  // 4 GiB of samples and a chunk more
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    const uint64_t room = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (room < (uint64_t{6} << 30))
        GTEST_SKIP() << "needs 6 GiB free beside " << dir.path() << ", has " << (room >> 20) << " MiB";

    const std::string path = dir.file("long.wav");
    WavWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, 48000, 2, error)) << error;
    writer.keepHeaderUpdated();  // as a recording does: the header crosses 4 GiB while written
    const std::vector<int16_t> zeros(2 * kChunk, 0);
    for (int64_t done = 0; done < kFrames; done += kChunk)
        ASSERT_EQ(writer.write(zeros.data(), kChunk), kChunk) << writer.lastError();
    ASSERT_TRUE(writer.close(error)) << error;

    // The JUNK chunk reserved after "WAVE" became the ds64 chunk with the
    // 64-bit sizes; the 32-bit ones say "look there".
    const std::string header = firstBytes(path, WavWriter::kWavHeaderBytes);
    ASSERT_EQ(header.size(), 80u);
    const uint64_t fileSize = std::filesystem::file_size(path);
    EXPECT_EQ(header.substr(0, 4), "RF64");
    EXPECT_EQ(testing::le32(header, 4), 0xFFFFFFFFu);
    EXPECT_EQ(header.substr(8, 8), "WAVEds64");
    EXPECT_EQ(testing::le32(header, 16), 28u);
    EXPECT_EQ(testing::le64(header, 20), fileSize - 8);
    EXPECT_EQ(testing::le64(header, 28), static_cast<uint64_t>(kFrames) * 4);
    EXPECT_EQ(testing::le64(header, 36), static_cast<uint64_t>(kFrames));
    EXPECT_EQ(header.substr(72, 4), "data");
    EXPECT_EQ(testing::le32(header, 76), 0xFFFFFFFFu);
    EXPECT_EQ(fileSize, 80 + static_cast<uint64_t>(kFrames) * 4);
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, kFrames);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    // The last frames are where the header says they are.
    std::vector<int16_t> tail(2 * 32, 1);
    EXPECT_EQ(sf_seek(f, kFrames - 16, SEEK_SET), kFrames - 16);
    EXPECT_EQ(sf_readf_short(f, tail.data(), 32), 16);
    tail.resize(2 * 16);
    EXPECT_EQ(tail, std::vector<int16_t>(2 * 16, 0));
    sf_close(f);
    std::remove(path.c_str());
}

// The bytes of a WAV file's data chunk, found by walking its chunks.
std::string dataChunk(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = testing::le32(bytes, at + 4);
        if (bytes.compare(at, 4, "data") == 0)
            return bytes.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += digits[static_cast<unsigned char>(c) >> 4];
        text += digits[static_cast<unsigned char>(c) & 15];
    }
    return text;
}

// Under 4 GiB a WAV file is what every reader takes: RIFF, format tag 1
// (WAVE_FORMAT_PCM), with a JUNK chunk right after "WAVE" that keeps room for
// a ds64 chunk. Its samples are byte for byte what the library's plain PCM
// writer stores for the same frames, the top 24 bits of the engine's 32-bit
// values included; written in calls that cross the writer's own pieces.
TEST(WavWriter, WritesPlainPcmWavWithRoomToBecomeRF64)
{
    TempDir dir;
    for (const int32_t depth : {2, 3}) {
        SCOPED_TRACE(depth == 2 ? "16-bit" : "24-bit");
        constexpr int64_t kFrames = 40000;
        std::vector<int32_t> wide(2 * kFrames);
        uint32_t seed = 7;
        for (auto& v : wide)
            v = static_cast<int32_t>(seed = seed * 1664525u + 1013904223u);
        const int32_t edges[] = {INT32_MIN, INT32_MAX, -1, 0, 1, 0xFF, 0x100, -256, -257, 0x7FFFFF80, 0x12345678};
        std::copy(std::begin(edges), std::end(edges), wide.begin());
        std::vector<int16_t> narrow(wide.size());
        std::transform(wide.begin(), wide.end(), narrow.begin(), [](int32_t v) { return static_cast<int16_t>(v >> 16); });
        const int16_t narrowEdges[] = {INT16_MIN, INT16_MAX, -1, 0, 1, 0x1234};
        std::copy(std::begin(narrowEdges), std::end(narrowEdges), narrow.begin());

        const std::string ours = dir.file("ours.wav");
        WavWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(ours, 48000, depth, error)) << error;
        int64_t at = 0;
        for (const int64_t part : {int64_t{1}, int64_t{20000}, kFrames - 20001}) {
            const int64_t n = depth == 2 ? writer.write(narrow.data() + 2 * at, part) : writer.write(wide.data() + 2 * at, part);
            ASSERT_EQ(n, part) << writer.lastError();
            at += part;
        }
        ASSERT_TRUE(writer.close(error)) << error;
        const std::string theirs = dir.file("theirs.wav");
        ASSERT_TRUE(depth == 2 ? testing::writeSound(theirs, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, narrow)
                               : testing::writeSound(theirs, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, wide));

        const uint32_t sampleBytes = depth == 2 ? 2 : 3;
        const uint32_t dataBytes = static_cast<uint32_t>(kFrames) * 2 * sampleBytes;
        const std::string header = firstBytes(ours, WavWriter::kWavHeaderBytes);
        ASSERT_EQ(header.size(), 80u);
        EXPECT_EQ(std::filesystem::file_size(ours), 80u + dataBytes);
        EXPECT_EQ(header.substr(0, 4), "RIFF");
        EXPECT_EQ(testing::le32(header, 4), 72u + dataBytes);
        EXPECT_EQ(header.substr(8, 8), "WAVEJUNK");
        EXPECT_EQ(testing::le32(header, 16), 28u);  // a ds64 chunk's size
        EXPECT_EQ(header.substr(20, 28), std::string(28, '\0'));
        EXPECT_EQ(header.substr(48, 4), "fmt ");
        EXPECT_EQ(testing::le32(header, 52), 16u);
        EXPECT_EQ(testing::le32(header, 56) & 0xFFFF, 1u) << "format tag";
        EXPECT_EQ(testing::le32(header, 56) >> 16, 2u) << "channels";
        EXPECT_EQ(testing::le32(header, 60), 48000u);
        EXPECT_EQ(testing::le32(header, 64), 48000u * 2 * sampleBytes);
        EXPECT_EQ(testing::le32(header, 68) & 0xFFFF, 2 * sampleBytes) << "block align";
        EXPECT_EQ(testing::le32(header, 68) >> 16, 8 * sampleBytes) << "bits";
        EXPECT_EQ(header.substr(72, 4), "data");
        EXPECT_EQ(testing::le32(header, 76), dataBytes);

        const std::string samples = dataChunk(ours);
        ASSERT_EQ(samples.size(), dataBytes);
        EXPECT_TRUE(samples == dataChunk(theirs)) << "the samples differ from the library's plain PCM writer's";
        EXPECT_EQ(testing::plainWavReading(ours, true), "2 " + std::to_string(sampleBytes) + " 48000 " +
                                                          std::to_string(kFrames) + "\n" + hex(samples) + "\n");
        SF_INFO info;
        if (depth == 2) {
            EXPECT_EQ(testing::readSound<int16_t>(ours, info), narrow);
        } else {
            std::vector<int32_t> top24(wide);
            for (auto& v : top24)
                v &= ~0xFF;
            EXPECT_EQ(testing::readSound<int32_t>(ours, info), top24);
        }
        EXPECT_EQ(info.format, SF_FORMAT_WAV | (depth == 2 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24));
    }
}

std::string soxFrames(const std::string& path)
{
    FILE* sox = popen(("soxi -s '" + path + "' 2>&1").c_str(), "r");
    if (!sox)
        return "no sox";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, sox) != nullptr;
    pclose(sox);
    return read ? std::string(line) : "nothing";
}

TEST(Recorder, AFullDiskIsReportedAndKeepsAValidFile)
{
    TempDir dir;
    const std::string path = dir.file("full.wav");
    // The disk "fills" at 200 kB: writes beyond fail as on a full disk.
    const int status = onAFullDisk(200000, [&] {
        Recorder recorder;
        std::string error;
        if (!recorder.start(path, 44100, 2, error))
            return 3;
        std::vector<int16_t> buffer(2 * 1024, -500);
        for (int b = 0; b < 100; ++b) {
            while (!recorder.ring().push(buffer.data(), 1024))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const RecordingResult result = recorder.finish();
        const bool reported = !result.writeError.empty() && result.problem().find(path) != std::string::npos;
        return reported && result.framesWritten < 100 * 1024 ? 0 : 4;
    });
    ASSERT_NE(status, -1) << "the recording process did not exit";
    EXPECT_EQ(status, 0);
    SF_INFO info;
    const std::vector<int16_t> frames = testing::readSound<int16_t>(path, info);
    EXPECT_GT(info.frames, 0);
    EXPECT_EQ(frames, std::vector<int16_t>(frames.size(), -500));
    EXPECT_EQ(soxFrames(path), std::to_string(info.frames) + "\n");
}

TEST(Recorder, AKilledRecordingIsStillReadableBySox)
{
    TempDir dir;
    const std::string path = dir.file("killed.wav");
    const std::string ready = dir.file("ready");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Recorder recorder;
        std::string error;
        if (!recorder.start(path, 44100, 2, error))
            _exit(3);
        std::vector<int16_t> buffer(2 * 1024, 1000);
        for (int b = 0; b < 100; ++b) {
            while (!recorder.ring().push(buffer.data(), 1024))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (recorder.ring().readableFrames() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ofstream(ready) << "written\n";
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));  // killed here
    }
    for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Other programs read the frames written so far from the header alone.
    EXPECT_EQ(soxFrames(path), "102400\n");
    EXPECT_EQ(testing::plainWavReading(path), "2 2 44100 102400\n");
    SF_INFO info;
    const std::vector<int16_t> frames = testing::readSound<int16_t>(path, info);
    EXPECT_EQ(frames, std::vector<int16_t>(2 * 102400, 1000));
}

} // namespace
} // namespace obrelle
