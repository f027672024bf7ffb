// The offline renderer: its options, its output and its failures.
#include "tools/render/Render.h"

#include "engine/GrainSynth.h"
#include "source/SoundReader.h"

#include "tests/support/ControlLists.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrelle {
namespace {

using testing::TempDir;
using testing::firstBytes;
using testing::writeSound;

// Boundary values are checked: a negative start, the largest 32-bit int as the end, and the
// largest 32-bit unsigned value as the seed. The input name comes first, the output name last, and
// the options sit between them.
TEST(RenderOptions, ParsesEveryOption)
{
    RenderOptions o;
    bool help;
    std::string error;
    ASSERT_TRUE(parseRenderOptions({"in.aif", "--start", "-5", "--end", "2147483647", "--grain-rate", "7",
                                    "--grain-size", "8", "--buffer-rate", "9", "--scan-rate", "10",
                                    "--jitter", "11", "--amp-level", "12", "--limiter", "on", "--bits", "24",
                                    "--frames-per-buffer", "1024", "--frames", "5000", "--seed", "4294967295",
                                    "--clock-start", "2.5", "out.wav"},
                                   o, help, error))
        << error;
    EXPECT_FALSE(help);
    EXPECT_EQ(o.input, "in.aif");
    EXPECT_EQ(o.output, "out.wav");
    const ControlValues& c = o.controls;
    // The eight controls in order: start, end, grain rate, grain size, buffer rate, scan rate,
    // jitter and amp level.
    EXPECT_EQ(listOf(c), std::vector<int32_t>({-5, 2147483647, 7, 8, 9, 10, 11, 12}));
    EXPECT_TRUE(o.limiter);
    EXPECT_EQ(o.bitDepth, kBitDepth24);
    EXPECT_EQ(o.framesPerBuffer, 1024);
    EXPECT_EQ(o.frames, 5000);
    // Giving --seed also marks the options as seeded.
    EXPECT_TRUE(o.seeded);
    EXPECT_EQ(o.seed, 4294967295u);
    EXPECT_EQ(o.clockStart, 2.5);

    // With only the two names, the defaults are grain size 20, 64 frames per buffer, 10 seconds,
    // and no seed.
    RenderOptions defaults;
    ASSERT_TRUE(parseRenderOptions({"a", "b"}, defaults, help, error));
    EXPECT_EQ(defaults.controls.grainSize, 20);
    EXPECT_EQ(defaults.framesPerBuffer, 64);
    EXPECT_EQ(defaults.seconds, 10.0);
    EXPECT_FALSE(defaults.seeded);

    // --help alone is accepted without any file names.
    ASSERT_TRUE(parseRenderOptions({"--help"}, defaults, help, error));
    EXPECT_TRUE(help);
    RenderOptions asked;
    // --version is accepted with only an input name, and it sets version, not help.
    ASSERT_TRUE(parseRenderOptions({"in.wav", "--version"}, asked, help, error));
    EXPECT_TRUE(asked.version);
    EXPECT_FALSE(help);
}

TEST(RenderOptions, RefusesBadOptionsWithAReason)
{
    // Refused: one name or three; an option with no value, with trailing letters, or past the
    // 32-bit range; a limiter other than on or off; bits other than 16 or 24; frames per buffer
    // outside 1 to 1024; negative or NaN seconds; seconds and frames together; a negative seed; a
    // clock start of 0; an unknown option; and output names whose format is not written.
    const std::vector<std::vector<std::string>> bad = {
        {"a"},
        {"a", "b", "c"},
        {"a", "b", "--jitter"},
        {"a", "b", "--jitter", "12x"},
        {"a", "b", "--jitter", "2147483648"},
        {"a", "b", "--limiter", "yes"},
        {"a", "b", "--bits", "20"},
        {"a", "b", "--frames-per-buffer", "0"},
        {"a", "b", "--frames-per-buffer", "1025"},
        {"a", "b", "--seconds", "-1"},
        {"a", "b", "--seconds", "nan"},
        {"a", "b", "--seconds", "1", "--frames", "10"},
        {"a", "b", "--seed", "-1"},
        {"a", "b", "--clock-start", "0"},
        {"a", "b", "--loudness", "3"},
        // Only names whose format it writes: never WAV bytes under another name.
        {"a", "b.ogg"},
        {"a", "b.MP3"},
        {"a", "b.opus"},
        {"a", "b.au"},
        {"a", "take.2"},
    };
    for (const auto& args : bad) {
        RenderOptions o;
        bool help;
        std::string error;
        // The last argument identifies which case failed.
        EXPECT_FALSE(parseRenderOptions(args, o, help, error)) << args.back();
        EXPECT_FALSE(error.empty()) << args.back();
    }
    RenderOptions o;
    bool help;
    std::string error;
    // A lossy name gets a message that quotes the name, calls the format lossy, and suggests
    // .flac.
    EXPECT_FALSE(parseRenderOptions({"a", "cloud.ogg"}, o, help, error));
    EXPECT_NE(error.find("\"cloud.ogg\""), std::string::npos) << error;
    EXPECT_NE(error.find(".flac"), std::string::npos) << error;
    EXPECT_NE(error.find("lossy"), std::string::npos) << error;
}

class RenderFile : public ::testing::Test {
protected:
    // 3000 stereo frames of 440 Hz and 660 Hz sines at 22050 Hz.
    void SetUp() override
    {
        input = dir.file("in.wav");
        std::vector<short> data;
        for (int f = 0; f < 3000; ++f) {
            const double t = f / 22050.0;
            data.push_back(static_cast<short>(20000 * std::sin(2 * M_PI * 440 * t)));
            data.push_back(static_cast<short>(15000 * std::sin(2 * M_PI * 660 * t)));
        }
        ASSERT_TRUE(writeSound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, data));
    }

    // Starts obrelle-render on a render far longer than any test waits (it is
    // stopped while it writes), its messages silenced; returns its process.
    pid_t startLongRender(const std::string& output, const char* bits = "16") const
    {
        // Returns -1 if fork fails, which callers check with ASSERT_GE.
        const pid_t child = fork();
        if (child == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            execl(OBRELLE_RENDER_EXE, "obrelle-render", input.c_str(), output.c_str(), "--frames", "1000000000",
                  "--bits", bits, static_cast<char*>(nullptr));
            // Reached only if exec fails.
            _exit(127);
        }
        return child;
    }

    // Fixed settings shared by the file tests: seed 42, 5000 frames in 128-frame buffers, grain
    // rate 90, jitter 40 and the limiter on. The output goes inside the temporary folder.
    RenderOptions options(const std::string& output, int32_t bitDepth)
    {
        RenderOptions o;
        o.input = input;
        o.output = dir.file(output);
        o.bitDepth = bitDepth;
        o.frames = 5000;
        o.framesPerBuffer = 128;
        o.seeded = true;
        o.seed = 42;
        o.controls.grainRate = 90;
        o.controls.jitter = 40;
        o.limiter = true;
        return o;
    }

    TempDir dir;
    std::string input;
};

TEST_F(RenderFile, WritesWholeBuffersOfExactlyWhatTheStreamWouldPlay)
{
    for (const int32_t depth : {kBitDepth16, kBitDepth24}) {
        const RenderOptions o = options("out.wav", depth);
        RenderSummary summary;
        std::string error;
        ASSERT_TRUE(renderToFile(o, summary, error)) << error;
        // 5000 frames need 39.06 buffers, which rounds up to 40, so 40 × 128 = 5120 frames are
        // written.
        EXPECT_EQ(summary.frames, 5120);  // 40 buffers of 128 cover 5000 frames
        EXPECT_EQ(summary.buffers, 40);
        // More than one grain at a time shows that the grains overlapped.
        EXPECT_GT(summary.peakGrains, 1u);

        // The same sound driven through the engine as the live stream drives it.
        SourceSound sound;
        // Drives the engine step by step the way the renderer is expected to. A different seed,
        // rate, depth or limiter setting would make the written samples differ.
        ASSERT_TRUE(readSoundFile(input, depth, sound, error));
        EngineState state;
        state.samples16 = std::move(sound.samples16);
        state.samples32 = std::move(sound.samples32);
        prepareForSound(state, o.controls, sound.frames, depth);
        state.limiterOn = true;
        GrainSynth synth;
        synth.beginStream(22050.0);
        synth.seed(42);
        // 5120 frames of two interleaved channels.
        std::vector<int32_t> expected(5120 * 2);
        // One buffer of 128 stereo frames, which is 256 int32 slots. At 16 bits, the engine's
        // output is read as the first 256 int16 values of this buffer.
        std::vector<int32_t> buffer(256);
        for (int b = 0; b < 40; ++b) {
            synth.render(state, buffer.data(), 128);
            for (int i = 0; i < 256; ++i) {
                // A 24-bit file keeps the top 24 bits of the engine's 32-bit values.
                expected[b * 256 + i] = depth == kBitDepth16 ? reinterpret_cast<int16_t*>(buffer.data())[i] * 65536
                                                             : buffer[i] & ~0xFF;
            }
        }

        SF_INFO info{};
        SNDFILE* f = sf_open(o.output.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        // The exact format is expected: WAV plus the PCM subtype for the depth.
        EXPECT_EQ(info.format, SF_FORMAT_WAV | (depth == kBitDepth16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24));
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 22050);
        ASSERT_EQ(info.frames, 5120);
        std::vector<int32_t> written(5120 * 2);
        EXPECT_EQ(sf_readf_int(f, written.data(), 5120), 5120);
        sf_close(f);
        EXPECT_EQ(written, expected) << "depth " << depth;
        // A plain WAV file (format tag 1) that a reader knowing no other takes.
        EXPECT_EQ(testing::plainWavReading(o.output), (depth == kBitDepth16 ? "2 2" : "2 3") + std::string(" 22050 5120\n"));
    }
}

TEST_F(RenderFile, WritesTheFormatItsNameSays)
{
    struct Case {
        const char* name;
        int major;
        const char* magic;
    };
    // The extension decides the format regardless of letter case, and a name with no extension
    // gets WAV. Each file's first four bytes are checked against the format's magic.
    const Case cases[] = {
        {"out.wav", SF_FORMAT_WAV, "RIFF"}, {"OUT.WAV", SF_FORMAT_WAV, "RIFF"},
        {"no-extension", SF_FORMAT_WAV, "RIFF"}, {"out.flac", SF_FORMAT_FLAC, "fLaC"},
        {"out.aif", SF_FORMAT_AIFF, "FORM"}, {"out.Aiff", SF_FORMAT_AIFF, "FORM"},
    };
    for (const int32_t depth : {kBitDepth16, kBitDepth24}) {
        const int subtype = depth == kBitDepth16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
        RenderSummary summary;
        std::string error;
        // A WAV reference. Every other format must decode to the same samples, since each is
        // written losslessly.
        RenderOptions reference = options("reference.wav", depth);
        ASSERT_TRUE(renderToFile(reference, summary, error)) << error;
        SF_INFO info;
        const std::vector<int32_t> expected = testing::readSound<int32_t>(reference.output, info);
        ASSERT_EQ(expected.size(), 2u * 5120);

        for (const Case& c : cases) {
            const RenderOptions o = options(c.name, depth);
            ASSERT_TRUE(renderToFile(o, summary, error)) << c.name << ": " << error;
            EXPECT_EQ(testing::readSound<int32_t>(o.output, info), expected) << c.name << " depth " << depth;
            EXPECT_EQ(info.format, c.major | subtype) << c.name;
            EXPECT_EQ(firstBytes(o.output, 4), c.magic) << c.name;
            std::filesystem::remove(o.output);
        }
    }
}

TEST_F(RenderFile, AnAiffPastFourGiBIsRefusedBeforeAnythingIsWritten)
{
    // AIFF sizes are 32-bit: such a file would claim a fraction of its length.
    RenderOptions o = options("long.aiff", kBitDepth24);
    // 2^30 frames × 2 channels × 3 bytes is 6442450944 bytes, well past the 4294967295 a 32-bit
    // size field can hold.
    o.frames = int64_t{1} << 30;  // 6 GiB of 24-bit stereo
    RenderSummary summary;
    std::string error;
    EXPECT_FALSE(renderToFile(o, summary, error));
    EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
    EXPECT_NE(error.find(".wav"), std::string::npos) << error;
    // The refusal comes before any file is made.
    EXPECT_FALSE(std::filesystem::exists(o.output));
}

TEST_F(RenderFile, FailuresLeaveNoFileBehind)
{
    RenderSummary summary;
    std::string error;
    RenderOptions missing = options("out.wav", kBitDepth16);
    // A missing input fails with a message that names it.
    missing.input = dir.file("nothing-here.wav");
    EXPECT_FALSE(renderToFile(missing, summary, error));
    EXPECT_NE(error.find("nothing-here.wav"), std::string::npos) << error;

    // An output in a folder that does not exist fails with a message that names the output.
    RenderOptions unwritable = options("no-such-folder/out.wav", kBitDepth16);
    EXPECT_FALSE(renderToFile(unwritable, summary, error));
    EXPECT_NE(error.find("no-such-folder/out.wav"), std::string::npos) << error;

    // Only the input is left in the folder: no output, no partial file.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "in.wav");
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(RenderFile, CommandLineExitCodes)
{
    const std::string exe = OBRELLE_RENDER_EXE;
    // Both output streams go to files, which each run overwrites.
    const std::string quiet = " >" + dir.file("stdout.txt") + " 2>" + dir.file("stderr.txt");
    auto run = [&](const std::string& args) {
        const int status = std::system((exe + " " + args + quiet).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    auto slurp = [&](const std::string& name) {
        std::ifstream in(dir.file(name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };

    // Exit codes: 0 for help or success, 2 for a bad command line, 1 for a failure while
    // rendering, such as a missing input.
    EXPECT_EQ(run("--help"), 0);
    EXPECT_NE(slurp("stdout.txt").find("Example"), std::string::npos);
    EXPECT_EQ(run(input + " " + dir.file("x.wav") + " --bits 12"), 2);
    EXPECT_NE(slurp("stderr.txt").find("--bits"), std::string::npos);
    EXPECT_EQ(run(dir.file("absent.wav") + " " + dir.file("x.wav")), 1);
    EXPECT_EQ(run(input + " " + dir.file("ok.wav") + " --frames 100 --seed 1"), 0);
    // 100 frames with the default 64-frame buffers round up to 2 buffers, which is 128 frames.
    EXPECT_NE(slurp("stderr.txt").find("128 frames in 2 buffers"), std::string::npos) << slurp("stderr.txt");
    // The summary prints the seed it used, followed by a comma.
    EXPECT_NE(slurp("stderr.txt").find("seed 1,"), std::string::npos) << slurp("stderr.txt");

    // A name whose format it does not write is refused before anything is made.
    EXPECT_EQ(run(input + " " + dir.file("cloud.mp3")), 2);
    EXPECT_NE(slurp("stderr.txt").find("cloud.mp3"), std::string::npos) << slurp("stderr.txt");
    EXPECT_FALSE(std::filesystem::exists(dir.file("cloud.mp3")));
}

// Only a regular file is ever written: a device, a named pipe or a folder
// named as the output, or a folder that is not there, is refused before any
// rendering (exit 2, and why), and nothing is made or changed.
TEST_F(RenderFile, AnOutputThatIsNoFileIsRefusedBeforeRendering)
{
    // A named pipe and a folder, both given .wav names.
    ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.wav"));
    const std::string exe = OBRELLE_RENDER_EXE;
    const std::string log = dir.file("stderr.txt");
    struct Case {
        std::string output;
        std::string said;
    };
    // A trailing slash still names the folder. The last two cases are a missing folder and a
    // regular file used as if it were a folder.
    const Case cases[] = {
        {dir.file("pipe.wav"), "it is a named pipe (FIFO), not a file"},
        {dir.file("folder.wav"), "it is a folder, not a file"},
        {dir.file("folder.wav") + "/", "it is a folder, not a file"},
        {dir.file("absent/out.wav"), "the folder \"" + dir.file("absent") + "\" does not exist"},
        {dir.file("in.wav") + "/out.wav", "\"" + dir.file("in.wav") + "\" is not a folder"},
    };
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        RenderOptions o = options("x", kBitDepth16);
        o.output = c.output;
        std::string error;
        EXPECT_FALSE(checkRenderOutput(o, error));
        // The message must begin with this text, since find returns 0 only at the start.
        EXPECT_EQ(error.find("cannot write \"" + c.output + "\": " + c.said), 0u) << error;
        // Each path is quoted for the shell.
        const int status = std::system((exe + " '" + input + "' '" + c.output + "' --frames 100 2>" + log).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(slurp(log).find(c.said), std::string::npos) << slurp(log);
        std::filesystem::remove(log);
    }
    // After every case, the pipe and the folder are as they were, and the folder holds only the
    // three entries made here.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe.wav")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder.wav")));
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"folder.wav", "in.wav", "pipe.wav"})) << "no partial file";

    // A device, checked without writing anything.
    RenderOptions o = options("x", kBitDepth16);
    o.output = "/dev/null";
    std::string error;
    EXPECT_FALSE(checkRenderOutput(o, error));
    EXPECT_EQ(error.find("cannot write \"/dev/null\": it is a device, not a file"), 0u) << error;
    RenderSummary summary;
    // renderToFile refuses the device on its own as well, not only through checkRenderOutput.
    EXPECT_FALSE(renderToFile(o, summary, error));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// The same for the real /dev/null from the command line, as a user typed it.
// Run as root, it gets a /dev of its own (a private mount namespace with a
// fresh null device), so that a renderer that did write there could not
// replace the machine's /dev/null; an ordinary user may not write /dev anyway.
TEST_F(RenderFile, DevNullAsTheOutputIsRefusedAndLeftADevice)
{
    // The script's exit status carries its own codes (97, 98 and 99), so the renderer's exit
    // status is saved to a file instead.
    const std::string script = dir.file("run.sh");
    {
        std::ofstream out(script);
        if (geteuid() == 0)
            out << "mount --make-rprivate / && mount -t tmpfs obrelle-dev /dev && mknod -m 666 /dev/null c 1 3 "
                   "|| exit 97\n";
        out << "'" << OBRELLE_RENDER_EXE << "' '" << input << "' /dev/null --frames 100 2>'" << dir.file("stderr.txt")
            << "'\necho $? >'" << dir.file("status") << "'\n"
            << "test -c /dev/null || exit 98\n";
        if (geteuid() == 0)
            out << "[ \"$(ls -A /dev)\" = null ] || exit 99\n";  // no partial file beside it either
    }
    // unshare -m is used only as root, the only case in which the script mounts anything.
    const int status = std::system(((geteuid() == 0 ? "unshare -m sh '" : "sh '") + script + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 97)
        GTEST_SKIP() << "no private mount namespace here: not running the renderer against /dev/null as root";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "98: /dev/null is no device any more; 99: something was left in /dev";
    std::ifstream statusFile(dir.file("status"));
    // Stays -1 if the status file was never written.
    int exitCode = -1;
    statusFile >> exitCode;
    EXPECT_EQ(exitCode, 2);
    std::ifstream in(dir.file("stderr.txt"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("cannot write \"/dev/null\": it is a device, not a file"), std::string::npos)
        << text.str();
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// Checked again at the moment the finished render takes the output's name:
// a named pipe made there while it rendered is not renamed over.
TEST_F(RenderFile, AnOutputThatBecameNoFileMeanwhileIsNotReplaced)
{
    const RenderOptions o = options("late.wav", kBitDepth16);
    bool made = false;
    RenderSummary summary;
    std::string error;
    // The callback runs while the render is in progress. The first call makes a named pipe at the
    // output's name, which is still free because the render writes elsewhere until it finishes.
    EXPECT_FALSE(renderToFile(o, summary, error, [&](double) {
        if (!made)
            made = mkfifo(o.output.c_str(), 0600) == 0;
    }));
    ASSERT_TRUE(made);
    EXPECT_NE(error.find("named pipe"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_fifo(o.output));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Exactly two entries: the input and the pipe.
    EXPECT_EQ(entries, 2u) << "the input and the pipe, no partial file";
}

TEST_F(RenderFile, TheSeedItPrintsReproducesTheRender)
{
    const std::string exe = OBRELLE_RENDER_EXE;
    const std::string log = dir.file("stderr.txt");
    // The first render is unseeded, so the seed comes only from what it prints.
    ASSERT_EQ(std::system((exe + " " + input + " " + dir.file("a.wav") + " --frames 3000 2>" + log).c_str()), 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::size_t at = text.str().find("seed ");
    ASSERT_NE(at, std::string::npos) << text.str();
    // strtoul stops at the comma after the number. 3000 frames round up to 47 buffers of 64, which
    // is 3008 frames.
    const std::string seed = std::to_string(std::strtoul(text.str().c_str() + at + 5, nullptr, 10));
    ASSERT_EQ(std::system((exe + " " + input + " " + dir.file("b.wav") + " --frames 3000 --seed " + seed + " 2>" + log)
                              .c_str()),
              0);
    SF_INFO info;
    const std::vector<int16_t> first = testing::readSound<int16_t>(dir.file("a.wav"), info);
    EXPECT_EQ(first.size(), 2u * 3008);
    EXPECT_EQ(testing::readSound<int16_t>(dir.file("b.wav"), info), first) << "seed " << seed;
}

TEST_F(RenderFile, NeverWritesOverItsInput)
{
    const std::string exe = OBRELLE_RENDER_EXE;
    std::ifstream original(input, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
    // A hard link, a symbolic link and two other spellings of the path all name the input. So the
    // check must compare the file itself, not the name.
    std::filesystem::create_hard_link(input, dir.file("hard.wav"));
    std::filesystem::create_symlink(input, dir.file("soft.wav"));
    const std::string names[] = {
        input, dir.path().string() + "/./in.wav", dir.path().string() + "//in.wav", dir.file("hard.wav"),
        dir.file("soft.wav"),
    };
    for (const std::string& output : names) {
        const std::string log = dir.file("stderr.txt");
        const int status = std::system((exe + " '" + input + "' '" + output + "' --frames 100 2>" + log).c_str());
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("is the input"), std::string::npos) << output << ": " << text.str();
        std::ifstream now(input, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(now)), std::istreambuf_iterator<char>()), before)
            << output;
    }
    // The same check inside the renderer itself.
    RenderOptions o = options("in.wav", kBitDepth16);
    RenderSummary summary;
    std::string error;
    EXPECT_FALSE(renderToFile(o, summary, error));
    EXPECT_NE(error.find("is the input"), std::string::npos) << error;
}

TEST_F(RenderFile, AStopSignalRemovesThePartialFile)
{
    // For each of these signals, the renderer is expected to remove its partial file and exit
    // normally with 128 plus the signal number.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string output = dir.file("long.wav");
        const pid_t child = startLongRender(output);
        ASSERT_GE(child, 0);
        // The partial file is named after the output plus ".part" and the renderer's process id.
        const std::string partial = output + ".part" + std::to_string(child);
        auto written = [&] {
            std::error_code missing;
            const auto size = std::filesystem::file_size(partial, missing);
            return !missing && size > 100000;
        };
        // Waits up to 2000 × 5 ms, which is 10 s, for the partial file to pass 100000 bytes, so
        // that the signal arrives during writing.
        for (int i = 0; i < 2000 && !written(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // EXPECT rather than ASSERT, so the child is still stopped and reaped if the file never
        // appeared.
        EXPECT_TRUE(std::filesystem::exists(partial)) << "signal " << sig;
        kill(child, sig);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_FALSE(std::filesystem::exists(partial)) << "signal " << sig;
        EXPECT_FALSE(std::filesystem::exists(output)) << "signal " << sig;
    }
}

// SIGKILL leaves the partial file behind (no handler sees it); its header is
// kept current as the render goes, so it says how many frames it holds and
// every reader plays them.
TEST_F(RenderFile, AKilledRenderLeavesAPartialFileWhoseHeaderSaysWhatItHolds)
{
    const std::string output = dir.file("long.wav");
    // 24-bit output, so each stereo frame is 6 bytes.
    const pid_t child = startLongRender(output, "24");
    ASSERT_GE(child, 0);
    const std::string partial = output + ".part" + std::to_string(child);
    auto grown = [&] {
        std::error_code missing;
        const auto size = std::filesystem::file_size(partial, missing);
        // 3 << 20 is 3 MiB.
        return !missing && size > (std::uintmax_t{3} << 20);
    };
    for (int i = 0; i < 2000 && !grown(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(grown()) << "the render wrote too little before it was killed";

    const std::uintmax_t size = std::filesystem::file_size(partial);
    const std::string header = firstBytes(partial, 80);
    // The header is rewritten after each chunk's data: a kill between the
    // two leaves that last chunk past what the header says, never less.
    ASSERT_EQ(header.substr(0, 4), "RIFF");
    // The data chunk's id is at offset 72 and its size at 76, so the sound starts at byte 80. The
    // RIFF size is the file length less 8, which is 80 + data - 8, or data + 72.
    ASSERT_EQ(header.substr(72, 4), "data");
    const std::uintmax_t data = testing::le32(header, 76);
    EXPECT_EQ(testing::le32(header, 4), data + 72);
    EXPECT_GT(data, 0u) << "the header says the file is empty";
    EXPECT_LE(data, size - 80) << "the header claims more than the file holds";
    // A data size that is a multiple of 6 holds only whole 24-bit stereo frames.
    EXPECT_EQ(data % 6, 0u) << "a frame cut in half";
    const std::uintmax_t frames = data / 6;
    EXPECT_EQ(testing::plainWavReading(partial), "2 3 22050 " + std::to_string(frames) + "\n");
    SF_INFO info;
    // libsndfile also reads exactly the frames the header counts.
    EXPECT_EQ(testing::readSound<int32_t>(partial, info).size(), 2 * frames);
    std::filesystem::remove(partial);
}

} // namespace
} // namespace obrelle
