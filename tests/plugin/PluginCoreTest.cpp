// The plugin's engine without a host: any block size and host rate, the
// renderer's frames at the sound's rate, the gate's fades, swapping sounds,
// and sounds that cannot be played.
#include "plugin/PluginCore.h"
#include "presets/PresetFile.h"
#include "source/SoundReader.h"
#include "tools/render/Render.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace obrelle {
namespace {

constexpr int kSoundRate = 44100;

// A stereo sine of `hz`, a second and a half long, 16-bit.
std::string writeSine(const testing::TempDir& dir, const std::string& name, double hz, int rate = kSoundRate)
{
    // EXPECT rather than ASSERT because the helper returns a value: a failed write is recorded
    // against the test and the path is still returned, so the later prepare() reports the missing
    // sound.
    const std::string path = dir.file(name);
    EXPECT_TRUE(testing::writeSineWav(path, hz, rate, 1.5));
    return path;
}

// A core playing `path`, with `controls`.
std::unique_ptr<PluginCore> coreFor(const std::string& path, double hostRate, const PluginControls& controls,
                                    uint32_t seed = 7)
{
    // prepare() builds the sound off the audio path and gives back null with `error` filled when
    // it fails. install() is handed the result even then, so a failed prepare leaves the core with
    // nothing to play rather than stopping the helper.
    auto core = std::make_unique<PluginCore>(hostRate, seed);
    std::string error;
    auto sound = core->prepare(path, controls, error);
    EXPECT_TRUE(sound) << error;
    core->install(std::move(sound));
    return core;
}

// The two output channels of a run, one float per frame each.
struct Output {
    std::vector<float> left, right;
};

// `frames` frames from `core`, asked for in blocks of the sizes in `blocks`, in turn.
Output runInBlocks(PluginCore& core, const PluginControls& controls, std::size_t frames,
                   const std::vector<uint32_t>& blocks)
{
    Output out;
    // Prefilled with -9, a value no sound sample can take, so a frame that run() never wrote fails
    // the comparisons visibly instead of passing as silence.
    out.left.assign(frames, -9.0f);
    out.right.assign(frames, -9.0f);
    std::size_t done = 0;
    // The block sizes are used in turn and wrap around. The last block is cut to what remains:
    // 30000 frames in blocks of {20000} runs 20000 and then 10000.
    for (std::size_t b = 0; done < frames; ++b) {
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(blocks[b % blocks.size()], frames - done));
        core.run(controls, out.left.data() + done, out.right.data() + done, n);
        done += n;
    }
    return out;
}

// Largest absolute sample in [from, min(to, size)). An empty range gives 0.
double peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    double p = 0.0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i)
        p = std::max(p, static_cast<double>(std::fabs(v[i])));
    return p;
}

// Largest absolute change between neighbouring samples. `from` is raised to 1 so that v[i - 1]
// always exists.
double largestStep(const std::vector<float>& v, std::size_t from = 1, std::size_t to = SIZE_MAX)
{
    double s = 0.0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, v.size()); ++i)
        s = std::max(s, static_cast<double>(std::fabs(v[i] - v[i - 1])));
    return s;
}

// Power of `hz` in v[from, from + n) at `rate` (Goertzel).
double powerAt(const std::vector<float>& v, std::size_t from, std::size_t n, double hz, double rate)
{
    // Goertzel filter: w is the target frequency in radians per sample, and c is its recurrence
    // coefficient. The frequency need not fall on a bin, so results are only compared with one
    // another.
    const double w = 2.0 * M_PI * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < from + n; ++i) {
        const double s0 = v[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude at `hz` taken from the last two filter states.
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

TEST(PluginCore, AnyBlockSizeGivesTheSameFramesAtTheSoundsRateAndAnyOther)
{
    testing::TempDir dir;
    const std::string sound = writeSine(dir, "sine.wav", 440.0);
    // Enough frames to span several of the larger blocks. With {8192} this means three full blocks
    // and a shorter fourth.
    const std::size_t frames = 30000;
    const std::vector<std::pair<const char*, std::vector<uint32_t>>> cases = {
        {"1", {1}},       {"7", {7}},         {"64", {64}},
        {"1000", {1000}}, {"8192", {8192}},   {"varying", {1, 8192, 7, 300, 64, 2, 5000, 1000}},
        {"one block past the piece size", {20000}},
    };
    // The sound's own rate, plus one host rate above it and one below, so the rate-converting path
    // is covered both ways.
    for (const double hostRate : {44100.0, 48000.0, 22050.0}) {
        for (const int32_t depth : {kBitDepth16, kBitDepth24}) {
            PluginControls controls;
            controls.bitDepth = depth;
            controls.frames = 64;
            // The reference runs in even blocks of 256. Every other case must match it sample for
            // sample.
            auto reference = coreFor(sound, hostRate, controls);
            const Output expected = runInBlocks(*reference, controls, frames, {256});
            // Guards against the reference being silent, which would let every equality below pass
            // trivially.
            ASSERT_GT(peak(expected.left), 0.05) << hostRate;
            for (const auto& [name, blocks] : cases) {
                // A fresh core with the same default seed (7) for each case, so the split into
                // blocks is the only thing that differs.
                auto core = coreFor(sound, hostRate, controls);
                const Output got = runInBlocks(*core, controls, frames, blocks);
                EXPECT_EQ(got.left, expected.left) << name << " at " << hostRate << " Hz, depth " << depth;
                EXPECT_EQ(got.right, expected.right) << name << " at " << hostRate << " Hz, depth " << depth;
            }
        }
    }
}

TEST(PluginCore, AHostAtAnotherRateHearsTheSoundAtItsOwnPitch)
{
    testing::TempDir dir;
    const std::string sound = writeSine(dir, "sine.wav", 1000.0);
    // Default controls, so any pitch change can only come from the rate conversion.
    PluginControls controls;  // Buffer Rate 50: grains read at the sound's speed
    for (const double hostRate : {48000.0, 96000.0, 32000.0}) {
        auto core = coreFor(sound, hostRate, controls);
        // One second of output at the host's rate.
        const auto frames = static_cast<std::size_t>(hostRate);
        const Output out = runInBlocks(*core, controls, frames, {512});
        // Only the middle half is measured, away from the start of the cloud and the end of the
        // run.
        const std::size_t from = frames / 4;
        const std::size_t n = frames / 2;
        const double atPitch = powerAt(out.left, from, n, 1000.0, hostRate);
        // Played unconverted, the sine would come out at 1000 x host / sound.
        const double shifted = powerAt(out.left, from, n, 1000.0 * hostRate / kSoundRate, hostRate);
        // The intended pitch must carry more than a hundred times the power of the shifted one.
        EXPECT_GT(atPitch, 100.0 * shifted) << hostRate;
        EXPECT_GT(peak(out.left, from, from + n), 0.05) << hostRate;
    }
}

TEST(PluginCore, AtTheSoundsRateItPlaysWhatTheRendererWritesForAPresetAndSeed)
{
    testing::TempDir dir;
    const std::string sound = writeSine(dir, "sine.wav", 330.0);
    PresetTable table;
    // Reads the shipped preset table. The renderer needs the same table to resolve the preset's
    // name.
    ASSERT_TRUE(readPresetFile(OBRELLE_SHIPPED_PRESETS, table));
    const uint32_t seed = 1234;
    const int64_t frames = 40000;
    for (const char* preset : {"Dense Shimmer", "Stutter"}) {
        for (const int32_t depth : {kBitDepth16, kBitDepth24}) {
            RenderOptions options;
            bool help = false;
            std::string error;
            const std::string rendered = dir.file("rendered.wav");
            // The renderer's options are built from the same arguments a command line would pass.
            // Its buffer size of 128 matches controls.frames below.
            ASSERT_TRUE(parseRenderOptions({sound, rendered, "--preset", preset, "--seed", std::to_string(seed),
                                            "--frames", std::to_string(frames), "--frames-per-buffer", "128",
                                            "--bits", depth == kBitDepth16 ? "16" : "24"},
                                           options, help, error))
                << error;
            ASSERT_TRUE(applyRenderPreset(options, table, OBRELLE_SHIPPED_PRESETS, error)) << error;
            RenderSummary summary;
            ASSERT_TRUE(renderToFile(options, summary, error)) << error;
            SF_INFO info;
            // Interleaved stereo: frame i is at [2i] for left and [2i + 1] for right.
            const std::vector<int> expected = testing::readSound<int>(rendered, info);
            // The renderer writes whole buffers.
            ASSERT_GE(expected.size(), static_cast<std::size_t>(2 * frames));

            PluginControls controls;
            // The core gets exactly the controls and limiter the renderer resolved from the
            // preset.
            controls.values = options.controls;
            controls.limiter = options.limiter;
            controls.bitDepth = depth;
            controls.frames = 128;
            // Host rate equal to the sound's rate and the same seed as the render, so both draw
            // the same grains.
            auto core = coreFor(sound, kSoundRate, controls, seed);
            // Block sizes unrelated to the renderer's 128-frame buffers.
            const Output out = runInBlocks(*core, controls, static_cast<std::size_t>(frames), {100, 1, 333});
            std::size_t differing = 0;
            for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
                // The file holds the top 16 or 24 bits of int samples.
                const double l = static_cast<double>(out.left[i]) * 2147483648.0;
                const double r = static_cast<double>(out.right[i]) * 2147483648.0;
                // At 24 bits one least step of the file is 2^31 / 2^23 = 256 int units, so one
                // step of difference is allowed. At 16 bits the match must be exact.
                const double grain = depth == kBitDepth16 ? 0.0 : 256.0;
                if (std::fabs(l - expected[2 * i]) > grain || std::fabs(r - expected[2 * i + 1]) > grain)
                    ++differing;
            }
            EXPECT_EQ(differing, 0u) << preset << ", depth " << depth;
            EXPECT_GT(peak(out.left), 0.01) << preset;
        }
    }
}

// How the gate opens and closes in a case: the frame of each change.
struct GateCase {
    const char* name;
    // True when the gate follows notes (controls.gate set); false when it follows the play switch.
    bool byNotes;
};

TEST(PluginCore, TheGateFadesInAndOutWithoutAStepLargerThanTheSignalsOwn)
{
    testing::TempDir dir;
    const std::string sound = writeSine(dir, "sine.wav", 700.0);
    for (const GateCase& gc : {GateCase{"notes", true}, GateCase{"the play switch", false}}) {
        PluginControls open;
        open.gate = gc.byNotes;
        // `closed` differs from `open` only by playing = false, and only in the play-switch case.
        // With notes, the gate closes on the last note-off instead.
        PluginControls closed = open;
        if (!gc.byNotes)
            closed.playing = false;
        // An ungated core with default controls and the same seed. It gives the frames expected
        // while the gate is open.
        auto reference = coreFor(sound, kSoundRate, PluginControls{});
        auto core = coreFor(sound, kSoundRate, open);
        // Open from the start: the same frames as ungated.
        if (gc.byNotes) {
            core->noteOn(0, 60);
            core->noteOn(3, 64);
            core->noteOff(3, 64);  // another note ending leaves the gate open
        }
        const std::size_t closeAt = 20000;
        const std::size_t n = 40000;
        // The reference runs in blocks of 64 while the gated core runs in one block of closeAt
        // frames. This depends on output not changing with block size.
        Output ref = runInBlocks(*reference, PluginControls{}, n, {64});
        Output out;
        out.left.resize(n);
        out.right.resize(n);
        // All frames up to closeAt come from one call, so the gate changes exactly at frame
        // closeAt.
        core->run(open, out.left.data(), out.right.data(), closeAt);
        // The last held note ends between the two runs, so the gate closes at the first frame of
        // the second run.
        if (gc.byNotes)
            core->noteOff(0, 60);
        core->run(gc.byNotes ? open : closed, out.left.data() + closeAt, out.right.data() + closeAt,
                  static_cast<uint32_t>(n - closeAt));
        // Fade length in frames, plus one so that the ramp's final frame falls inside the range.
        const auto fade = static_cast<std::size_t>(PluginCore::kFadeSeconds * kSoundRate) + 1;
        for (std::size_t i = 0; i < closeAt; ++i)
            ASSERT_EQ(out.left[i], ref.left[i]) << gc.name << " frame " << i;
        // The sine's own largest step, which any fade must stay within.
        const double ownStep = largestStep(ref.left);
        // The per-frame step added by a ramp from peak to zero over the fade's length.
        const double slack = peak(ref.left) / (PluginCore::kFadeSeconds * kSoundRate);
        // Something must still sound in the first half of the fade; a hard cut would give zero
        // here.
        EXPECT_GT(peak(out.left, closeAt, closeAt + fade / 2), 0.0) << gc.name << ": cut, not faded";
        EXPECT_LE(largestStep(out.left, closeAt, closeAt + fade + 1), ownStep + slack) << gc.name;
        // From the end of the fade to frame n, output is exactly zero.
        EXPECT_EQ(peak(out.left, closeAt + fade), 0.0) << gc.name << ": still sounding after the fade";

        // Opened again: the cloud goes on where it stopped, faded in.
        Output again;
        again.left.resize(n);
        again.right.resize(n);
        if (gc.byNotes)
            core->noteOn(5, 10);
        core->run(open, again.left.data(), again.right.data(), static_cast<uint32_t>(n));
        EXPECT_LE(largestStep(again.left, 1, fade + 1), ownStep + slack) << gc.name;
        // The first frame after reopening starts near zero instead of jumping to the cloud's
        // level.
        EXPECT_LT(std::fabs(again.left[0]), slack * 2 + 1e-6) << gc.name;
        // Once the fade-in is over, the cloud sounds again at its level.
        EXPECT_GT(peak(again.left, fade), 0.05) << gc.name;
        if (gc.byNotes) {
            // allNotesOff() clears every held note, including the one just opened.
            core->allNotesOff();
            EXPECT_FALSE(core->notesHeld());
        }
    }
}

TEST(PluginCore, ASoundOfferedWhilePlayingReplacesTheOldAfterItFadesOut)
{
    testing::TempDir dir;
    const std::string first = writeSine(dir, "low.wav", 500.0);
    const std::string second = writeSine(dir, "high.wav", 2000.0);
    PluginControls controls;
    auto core = coreFor(first, 48000.0, controls);
    // The raw pointer is kept only to check which sound comes back from takeRetired() later.
    const PluginSound* old = core->playing();
    ASSERT_TRUE(old);
    const std::size_t n = 48000;
    Output before = runInBlocks(*core, controls, n, {256});
    std::string error;
    std::unique_ptr<PluginSound> next = core->prepare(second, controls, error);
    ASSERT_TRUE(next) << error;
    // offer() takes a raw pointer. From here the core owns the sound, and the old one comes back
    // through takeRetired().
    PluginSound* offered = next.release();
    core->offer(offered);
    // Nothing is retired yet, because the swap happens inside run(), not inside offer().
    EXPECT_EQ(core->takeRetired(), nullptr);
    // One more second is run, long enough for the old sound to fade out and the new one to take
    // over.
    Output after = runInBlocks(*core, controls, n, {256});
    EXPECT_EQ(core->playing(), offered);
    // The old sound is handed back exactly once. The unique_ptr frees it when the test ends.
    std::unique_ptr<PluginSound> retired(core->takeRetired());
    EXPECT_EQ(retired.get(), old);
    EXPECT_EQ(core->takeRetired(), nullptr);

    std::vector<float> joined = before.left;
    joined.insert(joined.end(), after.left.begin(), after.left.end());
    // The second run's step is measured from n/2, past the swap, so that the transition itself
    // does not set the bound.
    const double ownStep = std::max(largestStep(before.left), largestStep(after.left, n / 2));
    const double slack = peak(before.left) / (PluginCore::kFadeSeconds * 48000.0);
    // From the last frame before the offer through 2048 frames after it.
    EXPECT_LE(largestStep(joined, n - 1, n + 2048), ownStep + slack);
    const double high = powerAt(after.left, n / 2, n / 2, 2000.0, 48000.0);
    const double low = powerAt(after.left, n / 2, n / 2, 500.0, 48000.0);
    // By the second half of the second second, the 2000 Hz sound has replaced the 500 Hz one.
    EXPECT_GT(high, 100.0 * low);
}

TEST(PluginCore, ASoundThatCannotBePlayedGivesTheReadersMessageAndSilence)
{
    testing::TempDir dir;
    // A file with the right extension but text for content.
    std::ofstream(dir.file("text.wav")) << "not a sound at all";
    // A named pipe, which is not a regular file.
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0644), 0);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing", dir.file("gone.wav")},
        {"not audio", dir.file("text.wav")},
        {"a FIFO", dir.file("fifo.wav")},
        {"a folder", dir.path().string()},
    };
    for (const auto& [name, path] : cases) {
        // A fresh core for each case, so nothing is left over from the previous path.
        PluginCore core(48000.0, 1);
        PluginControls controls;
        std::string error;
        EXPECT_EQ(core.prepare(path, controls, error), nullptr) << name;
        // The reader is called directly to get its own message for the same path.
        SourceSound ignored;
        std::string readerSays;
        EXPECT_FALSE(readSoundFile(path, kBitDepth16, ignored, readerSays)) << name;
        // prepare() passes on the reader's message unchanged.
        EXPECT_EQ(error, readerSays) << name;
        EXPECT_FALSE(error.empty()) << name;
        // Installing null leaves the core with nothing to play. Running must then give exact
        // silence.
        core.install(nullptr);
        const Output out = runInBlocks(core, controls, 4096, {1000});
        EXPECT_EQ(peak(out.left) + peak(out.right), 0.0) << name;
    }
}

TEST(PluginCore, AnotherBufferSizeOrWidthAsksOnceForTheSoundToBeBuiltAgain)
{
    testing::TempDir dir;
    const std::string sound = writeSine(dir, "sine.wav", 440.0);
    PluginControls controls;
    // A core with no sound installed never asks for a rebuild, whatever the buffer size.
    PluginCore empty(48000.0, 1);
    controls.frames = 256;
    EXPECT_FALSE(empty.needsRebuild(controls)) << "nothing to build";
    controls.frames = 64;
    auto core = coreFor(sound, 48000.0, controls);
    EXPECT_FALSE(core->needsRebuild(controls));
    // A change of buffer size is reported once. The second call returns false because the change
    // has already been noted.
    controls.frames = 1024;
    EXPECT_TRUE(core->needsRebuild(controls));
    EXPECT_FALSE(core->needsRebuild(controls));
    // The same holds for the sample width.
    controls.bitDepth = kBitDepth24;
    EXPECT_TRUE(core->needsRebuild(controls));
    EXPECT_FALSE(core->needsRebuild(controls));
    // Examples of the mapping from the port value: 64 stays 64, 0 is raised to 1, 700 drops to
    // 512, and 5000 is capped at 1024.
    EXPECT_EQ(pluginFramesFor(64.0f), 64);
    EXPECT_EQ(pluginFramesFor(0.0f), 1);
    EXPECT_EQ(pluginFramesFor(700.0f), 512);
    EXPECT_EQ(pluginFramesFor(5000.0f), 1024);
    // 16 and 24 on the port pick the two widths.
    EXPECT_EQ(pluginBitDepthFor(16.0f), kBitDepth16);
    EXPECT_EQ(pluginBitDepthFor(24.0f), kBitDepth24);
}

} // namespace
} // namespace obrelle
