// The live source: grains on a ring that the input keeps writing. The input
// is a ramp whose every frame says when it arrived, so a grain that reads a
// frame not yet written, or one overwritten under it, shows in the output.
#include "engine/LiveSource.h"

#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace obrelle {
namespace {

constexpr double kRate = 1000.0;  // engine frames per second in most of these tests
// Frame number a arrives as the sample (a + 1) x kStep in both lanes. The ring
// starts zeroed, so a never-written frame decodes to -1.
constexpr int32_t kStep = 4096;
// The same case played on a steady input of kLevel (the ring filled with it
// from the start, so that even a frame never written plays it) gives each
// frame's weight, envelope and fade together: the ramp's output over it
// decodes to the arrival read.
constexpr int32_t kLevel = 1 << 30;

std::unique_ptr<GrainSynth> liveSynth(uint32_t seed = 1, double rate = kRate)
{
    auto synth = std::make_unique<GrainSynth>(64);
    synth->setClock(1.0);
    synth->beginStream(rate);
    synth->seed(seed);
    return synth;
}

// What happens halfway through a case, while a grain plays at half strength
// or more.
enum class Midway { kSteady, kInputStops, kRateTripled };
// How grains end: all at their full size; some shortened; some shortened, and
// a low sine through the case comes out without a click.
enum class Ends { kWhole, kShort, kShortNoClick };

struct HeadCase {
    const char* what;
    double rate;          // engine frames per second
    unsigned long block;  // engine frames per buffer
    int64_t ring;         // frames
    float grainSize;      // seconds
    float bufferRate;
    float scanRate;
    int32_t start;        // controls, 0..100
    int32_t end;
    float jitter;
    Midway midway;
    Ends ends;
};

enum class Input { kRamp, kSteady, kSine };

struct Played {
    std::vector<int32_t> out;      // every frame of the run
    std::vector<int64_t> written;  // frames written after each buffer
    int64_t grains = 0;            // grains started once the ring was full
    int64_t shortened = 0;         // of those, ones that left before their time
    double largestInputStep = 0.0;
};

Played play(const HeadCase& c, Input input)
{
    EngineState state;
    state.bitDepth = kBitDepth24;
    LiveSource live;
    EXPECT_TRUE(live.prepare(state, ControlValues{}, c.ring, kBitDepth24, 2 * c.block, 0));
    if (input == Input::kSteady)
        std::fill_n(state.samples32.get(), 2 * c.ring, kLevel);
    state.grainSize = c.grainSize;
    state.grainInterval = c.grainSize + 0.05f;  // one grain at a time
    state.bufferRate = c.bufferRate;
    state.scanRate = c.scanRate;
    state.jitter = c.jitter;
    state.ampLevel = 1.0f;
    applyStart(state, c.start);
    applyEnd(state, c.end);
    auto synth = liveSynth(1, c.rate);

    Played played;
    std::vector<int32_t> frames(2 * c.block);
    std::vector<int32_t> out(2 * c.block);
    const double w = 2.0 * M_PI * 200.0 / c.rate;
    double lastSine = 0.0;
    int64_t arrived = 0;
    double grainStart = -1.0;
    bool startedFull = false;
    bool changed = false;
    const int64_t buffers = (4 * c.ring + static_cast<int64_t>(3 * c.rate)) / static_cast<int64_t>(c.block);
    for (int64_t b = 0; b < buffers; ++b) {
        if (!changed && b >= buffers / 2 && synth->liveGrains() == 1 && synth->grain(0).envelope >= 0.5f) {
            changed = true;
            if (c.midway == Midway::kRateTripled)
                state.bufferRate = 3.0f * c.bufferRate;
        }
        if (!(changed && c.midway == Midway::kInputStops)) {
            for (unsigned long f = 0; f < c.block; ++f, ++arrived) {
                int32_t v = static_cast<int32_t>((arrived + 1) * kStep);
                if (input == Input::kSteady) {
                    v = kLevel;
                } else if (input == Input::kSine) {
                    const double sine = kLevel * std::sin(w * static_cast<double>(arrived));
                    played.largestInputStep = std::max(played.largestInputStep, std::abs(sine - lastSine));
                    lastSine = sine;
                    v = static_cast<int32_t>(std::lround(sine));
                }
                frames[2 * f] = frames[2 * f + 1] = v;
            }
            EXPECT_EQ(live.push(frames.data(), c.block), c.block);
        }
        const double now = synth->now();
        synth->render(state, out.data(), c.block);
        played.out.insert(played.out.end(), out.begin(), out.end());
        played.written.push_back(live.writtenFrames());
        EXPECT_EQ(live.writtenFrames(), arrived);
        if (synth->liveGrains() != 1) {
            // A grain left the list before its time was up: it was shortened.
            if (grainStart > 0.0 && now - grainStart < static_cast<double>(c.grainSize) - 1e-6 && startedFull)
                ++played.shortened;
            grainStart = -1.0;
        } else if (synth->grain(0).startTime != grainStart) {
            grainStart = synth->grain(0).startTime;
            // Until the ring first fills, a grain may find too few frames
            // for its path: only later ones count as kept back or not.
            startedFull = live.writtenFrames() >= c.ring;
            played.grains += startedFull ? 1 : 0;
        }
    }
    return played;
}

// Plays the case and checks every frame heard: each read decodes to a frame
// that has arrived, and a grain's reads run on through consecutive arrivals at
// its own pace, never jumping to another arrival (a frame overwritten, or a
// stale one not yet rewritten), to the last frame of a fade.
void playAndCheck(const HeadCase& c)
{
    SCOPED_TRACE(c.what);
    const Played ramp = play(c, Input::kRamp);
    const Played weight = play(c, Input::kSteady);
    ASSERT_EQ(ramp.out.size(), weight.out.size());
    const float fastest = c.midway == Midway::kRateTripled ? 3.0f * c.bufferRate : c.bufferRate;
    const auto maxStep = static_cast<int64_t>(std::ceil(fastest));
    int64_t last[2] = {0, 0};
    bool haveLast[2] = {false, false};
    int64_t heard = 0;
    const std::size_t frames = ramp.out.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t b = i / c.block;
        const int64_t written = ramp.written[b];
        for (int lane = 0; lane < 2; ++lane) {
            const double level = weight.out[2 * i + static_cast<std::size_t>(lane)];
            if (level < kLevel / 50) {
                haveLast[lane] = false;  // silent, or too faint to decode
                continue;
            }
            const double value = ramp.out[2 * i + static_cast<std::size_t>(lane)] / level * kLevel;
            const int64_t a = std::llround(value / kStep) - 1;
            ASSERT_GE(a, 0) << "buffer " << b << " frame " << i % c.block << ": a frame never written";
            ASSERT_LT(a, written) << "buffer " << b << " frame " << i % c.block << ": a frame not yet arrived";
            ASSERT_GE(a, written - c.ring) << "buffer " << b << " frame " << i % c.block;
            if (haveLast[lane]) {
                const int64_t step = a - last[lane];
                ASSERT_TRUE(step >= 0 && step <= maxStep)
                    << "buffer " << b << " frame " << i % c.block << " lane " << lane
                    << ": read jumped from arrival " << last[lane] << " to " << a;
            }
            last[lane] = a;
            haveLast[lane] = true;
            heard += lane;
        }
    }
    EXPECT_GT(ramp.grains, 2) << "too few grains heard to tell";
    EXPECT_GT(heard, 100);
    // Kept back where the ring holds a grain's whole path; cut short only where it cannot.
    if (c.ends == Ends::kWhole)
        EXPECT_EQ(ramp.shortened, 0);
    else
        EXPECT_GT(ramp.shortened, 0);
    if (c.ends != Ends::kShortNoClick)
        return;
    // A shortened grain fades out: the output steps no further than the sine
    // read at the fastest rate does, a quarter more for the fade's and the
    // envelope's slopes, plus the envelope's own step from buffer to buffer.
    // A grain cut dead steps by up to its envelope times the sine's peak.
    const Played sine = play(c, Input::kSine);
    const double envelopeStep = static_cast<double>(c.block) / (0.5 * c.grainSize * c.rate);
    const double allowed = 1.25 * sine.largestInputStep * std::max(1.0, std::ceil(static_cast<double>(fastest))) + kLevel * envelopeStep;
    double largest = 0.0;
    std::size_t where = 0;
    for (std::size_t i = 2; i < sine.out.size(); ++i) {
        const double step = std::abs(static_cast<double>(sine.out[i]) - sine.out[i - 2]);
        if (step > largest) {
            largest = step;
            where = i / 2;
        }
    }
    EXPECT_LE(largest, allowed) << "a click at buffer " << where / c.block << " frame " << where % c.block;
}

TEST(LiveSource, NoGrainReadsAFrameNotYetArrivedOrOverwrittenUnderIt)
{
    using M = Midway;
    using E = Ends;
    const HeadCase cases[] = {
        // what                                    rate  block  ring  size  rate  scan start end jitter midway         ends
        {"real time through the whole ring",       kRate,  64,   600, 0.3f, 1.0f, 1.0f,   0, 100, 0.0f, M::kSteady, E::kWhole},
        {"five times real time at the newest end", kRate,  64,  2000, 0.3f, 5.0f, 1.0f, 100, 100, 0.0f, M::kSteady, E::kWhole},
        {"faster than real time, 1-frame buffers", kRate,   1,  1000, 0.2f, 3.0f, 1.0f,  90, 100, 0.0f, M::kSteady, E::kWhole},
        {"still grains at the oldest end",         kRate, 256,   800, 0.5f, 0.0f, 1.0f,   0,  10, 0.0f, M::kSteady, E::kWhole},
        {"half speed, ring too short: shortened",  kRate,  64,   300, 1.0f, 0.5f, 0.0f,   0,   0, 0.0f, M::kSteady, E::kShort},
        {"five times, ring too short: shortened",  kRate,  64,  1500, 1.0f, 5.0f, 1.0f, 100, 100, 0.0f, M::kSteady, E::kShort},
        {"jitter over the ring, scan still",       kRate,  32,   600, 0.2f, 2.0f, 0.0f,  50, 100, 0.5f, M::kSteady, E::kWhole},
        {"long buffers, backward scan",            kRate, 1024, 6000, 3.0f, 1.5f, 2.0f, 100,  20, 0.1f, M::kSteady, E::kWhole},
        // At an audio rate, where a fade spans many frames.
        {"twice real time, ring too short",       48000,  16, 14400, 0.5f, 2.0f, 1.0f, 100, 100, 0.0f, M::kSteady, E::kShortNoClick},
        {"half speed, ring too short",            48000,  16,  4800, 0.5f, 0.5f, 0.0f,   0,   0, 0.0f, M::kSteady, E::kShortNoClick},
        {"input stops under the newest end",      48000,  16,  9600, 0.2f, 1.0f, 1.0f, 100, 100, 0.0f, M::kInputStops, E::kShortNoClick},
        {"Buffer Rate tripled at the newest end", 48000,  16,  9600, 0.2f, 1.0f, 1.0f, 100, 100, 0.0f, M::kRateTripled, E::kShortNoClick},
    };
    for (const HeadCase& c : cases)
        playAndCheck(c);
}

// Ring contents by age, oldest first.
std::vector<int16_t> byAge(const EngineState& state, const LiveSource& live)
{
    const int64_t held = live.heldFrames();
    const int64_t capacity = live.capacityFrames();
    std::vector<int16_t> left;
    for (int64_t k = 0; k < held; ++k) {
        const int64_t content = live.writtenFrames() - held + k;
        left.push_back(state.samples16[static_cast<std::size_t>(2 * (content % capacity))]);
    }
    return left;
}

int64_t largestStep(const std::vector<int16_t>& v)
{
    int64_t most = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        most = std::max<int64_t>(most, std::llabs(int64_t{v[i]} - v[i - 1]));
    return most;
}

// A sine goes in; the input is frozen for a while and resumed. The ring holds
// the same sound all through the freeze, and once writing resumes the seam
// steps no more than the sine itself does (a raw join would step by
// thousands).
TEST(LiveSource, FreezeHoldsTheSoundAndUnfreezeLeavesNoStep)
{
    struct FreezeCase {
        const char* what;
        int64_t ring;
        int freezeAt;    // buffers
        int unfreezeAt;
    };
    const FreezeCase cases[] = {
        {"ring full", 2000, 60, 97},
        {"before the ring first fills", 4000, 20, 33},
    };
    constexpr unsigned long kBlock = 64;
    constexpr double kSineRate = 8000.0;
    for (const FreezeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EngineState state;
        LiveSource live;
        ASSERT_TRUE(live.prepare(state, ControlValues{}, c.ring, kBitDepth16, kBlock,
                                 static_cast<int64_t>(LiveSource::kSeamSeconds * kSineRate)));
        auto synth = std::make_unique<GrainSynth>(64);
        synth->beginStream(kSineRate);
        synth->seed(2);
        std::vector<int16_t> input(2 * kBlock), out(2 * kBlock);
        int64_t t = 0;
        const double w = 2.0 * M_PI * 110.0 / kSineRate;
        const int64_t own = static_cast<int64_t>(std::ceil(10000.0 * w));
        std::vector<int16_t> frozenSound;
        int16_t lastBeforeFreeze = 0;
        for (int b = 0; b < c.unfreezeAt + 10; ++b) {
            for (unsigned long f = 0; f < kBlock; ++f, ++t)
                input[2 * f] = input[2 * f + 1] = static_cast<int16_t>(std::lround(10000.0 * std::sin(w * static_cast<double>(t))));
            if (b == c.freezeAt)
                live.freeze = true;
            if (b == c.unfreezeAt) {
                live.freeze = false;
                // A raw join would step this far: the test would see a click.
                EXPECT_GT(std::abs(int{input[0]} - lastBeforeFreeze), 4 * own);
            }
            live.push(input.data(), kBlock);
            synth->render(state, out.data(), kBlock);
            if (b == c.freezeAt) {
                frozenSound = byAge(state, live);
                lastBeforeFreeze = frozenSound.back();
                EXPECT_TRUE(live.frozen());
            }
            if (b > c.freezeAt && b < c.unfreezeAt) {
                ASSERT_EQ(byAge(state, live), frozenSound) << "buffer " << b;
            }
        }
        EXPECT_FALSE(live.frozen());
        const std::vector<int16_t> after = byAge(state, live);
        EXPECT_LE(largestStep(after), own + own / 4);
    }
}

// With Scan Rate still the scan stays on the same sound as it ages, until it
// leaves the window at the old end and comes back at the new; at speed 1 it
// stays at one age. Start and End pick ages in the frames held.
TEST(LiveSource, TheScanFollowsTheSoundAsItAges)
{
    constexpr unsigned long kBlock = 50;
    constexpr int64_t kRing = 1000;
    EngineState state;
    LiveSource live;
    ControlValues values;
    values.start = 20;
    values.end = 80;
    values.scanRate = 0;  // still
    ASSERT_TRUE(live.prepare(state, values, kRing, kBitDepth16, kBlock, 0));
    auto synth = liveSynth();
    std::vector<int16_t> input(2 * kBlock, 100), out(2 * kBlock);
    auto step = [&] {
        live.push(input.data(), kBlock);
        synth->render(state, out.data(), kBlock);
    };
    // Start and End as frames of a full ring, by the controls' own arithmetic.
    const int64_t start = state.scanStart.load() / 2;
    const int64_t end = state.scanEnd.load() / 2;
    ASSERT_LE(std::llabs(start - 200), 1);
    ASSERT_LE(std::llabs(end - 800), 1);
    step();
    // 50 frames held: the window is scaled to them, and the scan begins at Start.
    EXPECT_EQ(live.scanFrame(), start * 50 / kRing);
    for (int b = 0; b < 19; ++b)
        step();
    ASSERT_EQ(live.writtenFrames(), kRing);  // full from here on
    int64_t at = live.scanFrame();
    int wrapped = 0;
    for (int b = 0; b < 40; ++b) {
        step();
        const int64_t now = live.scanFrame();
        const int64_t oldest = live.writtenFrames() - kRing;
        EXPECT_GE(now - oldest, start);
        EXPECT_LT(now - oldest, end);
        if (now != at) {
            // It stayed on its sound until the sound aged out past Start; then
            // back to the newest frame of the window.
            EXPECT_LT(at - oldest, start);
            EXPECT_EQ(now - oldest, end - 1);
            ++wrapped;
        }
        at = now;
    }
    // 2000 frames of aging through a window of 600.
    EXPECT_GE(wrapped, 3);
    EXPECT_LE(wrapped, 4);

    applyScanRate(state, 50);  // speed 1: the sound's own pace, a fixed age
    step();
    const int64_t age = live.writtenFrames() - live.scanFrame();
    for (int b = 0; b < 30; ++b) {
        step();
        EXPECT_EQ(live.writtenFrames() - live.scanFrame(), age);
    }
}

// Sets `feed` up, host-neutral, for 16-bit stereo engine buffers of `frames`
// for `state`, its one-buffer FIFO in `fifo`.
void setUpFeed16(StreamFeed& feed, EngineState& state, unsigned long frames, std::vector<unsigned char>& fifo)
{
    fifo.assign(frames * 4, 0);
    feed.state = &state;
    feed.engineFrames = frames;
    feed.frameBytes = 4;
    feed.fifo = fifo.data();
    feed.fifoCapacity = frames;
}

// Host blocks of any size: every frame handed in reaches the ring, in order,
// one engine buffer's worth per buffer at most; a mono input fills both lanes.
TEST(LiveSource, TheFeedWritesHostInputOfAnyBlockSize)
{
    for (const int channels : {1, 2}) {
        for (const unsigned long host : {1ul, 37ul, 64ul, 500ul}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, host blocks of " + std::to_string(host));
            constexpr unsigned long kEngine = 64;
            EngineState state;
            LiveSource live;
            ASSERT_TRUE(live.prepare(state, ControlValues{}, 4000, kBitDepth16, host + kEngine, 0));
            GrainSynth& synth = processSynth();
            synth.beginStream(kRate);
            std::vector<unsigned char> fifo;
            StreamFeed feed;
            setUpFeed16(feed, state, kEngine, fifo);
            std::vector<int16_t> input(host * static_cast<unsigned long>(channels));
            std::vector<int16_t> out(2 * host);
            int16_t next = 1;
            int64_t lastWritten = 0;
            for (int call = 0; call < 3000 / static_cast<int>(host) + 1; ++call) {
                for (unsigned long f = 0; f < host; ++f) {
                    for (int ch = 0; ch < channels; ++ch)
                        input[f * static_cast<unsigned long>(channels) + static_cast<unsigned long>(ch)] =
                            static_cast<int16_t>(ch == 0 ? next : -next);
                    ++next;
                }
                feedFramesWithInput(feed, input.data(), host, channels, out.data(), host, false);
                // Written at the engine's pace, never more than what arrived.
                EXPECT_LE(live.writtenFrames() - lastWritten, static_cast<int64_t>(host + kEngine));
                EXPECT_LE(live.writtenFrames(), static_cast<int64_t>(next - 1));
                lastWritten = live.writtenFrames();
            }
            EXPECT_EQ(live.droppedFrames(), 0u);
            EXPECT_GE(live.writtenFrames(), static_cast<int64_t>(next - 1) - static_cast<int64_t>(kEngine + host));
            for (int64_t k = 0; k < live.writtenFrames(); ++k) {
                const int16_t l = state.samples16[static_cast<std::size_t>(2 * k)];
                const int16_t r = state.samples16[static_cast<std::size_t>(2 * k + 1)];
                ASSERT_EQ(l, static_cast<int16_t>(k + 1)) << "frame " << k;
                ASSERT_EQ(r, channels == 1 ? l : static_cast<int16_t>(-l)) << "frame " << k;
            }
        }
    }
}


// Frames that wait for good (a host that handed over a stretch of input ahead,
// once) are written out, a buffer's worth extra at a time, in order and
// without loss, until no more than a buffer's worth waits; frames that wait
// only to be used (input arriving in bursts that the buffers between use up)
// are left alone, and every buffer keeps its buffer's worth.
TEST(LiveSource, AStandingBacklogIsWrittenOutAndABurstsFramesAreNot)
{
    struct Case {
        const char* name;
        unsigned long first;   // frames the first call brings
        unsigned long every;   // then this many frames ...
        unsigned long period;  // ... every this many calls
        std::size_t waitingAtEnd;
    };
    constexpr unsigned long kEngine = 64;
    for (const Case c : {Case{"a backlog of 1000 frames", 1000 + kEngine, kEngine, 1, kEngine},
                         Case{"bursts of 640 frames", 640, 640, 10, 640}}) {
        SCOPED_TRACE(c.name);
        EngineState state;
        LiveSource live;
        ASSERT_TRUE(live.prepare(state, ControlValues{}, 8000, kBitDepth16, 2000, 0));
        processSynth().beginStream(kRate);
        std::vector<unsigned char> fifo;
        StreamFeed feed;
        setUpFeed16(feed, state, kEngine, fifo);
        std::vector<int16_t> input(2 * 2000), out(2 * kEngine);
        int16_t next = 1;
        int64_t lastWritten = 0;
        std::size_t waiting = 0;
        for (unsigned long call = 0; call < 100; ++call) {
            const unsigned long arriving = call == 0 ? c.first : (call % c.period == 0 ? c.every : 0);
            for (unsigned long f = 0; f < arriving; ++f) {
                input[2 * f] = next;
                input[2 * f + 1] = static_cast<int16_t>(-next);
                ++next;
            }
            feedFramesWithInput(feed, input.data(), arriving, 2, out.data(), kEngine, false);
            const int64_t written = live.writtenFrames() - lastWritten;
            lastWritten = live.writtenFrames();
            EXPECT_LE(written, static_cast<int64_t>(2 * kEngine)) << "call " << call;
            if (c.period > 1) {
                EXPECT_EQ(written, static_cast<int64_t>(kEngine)) << "call " << call;
            }
            waiting = live.waitingFrames();
            EXPECT_EQ(static_cast<int64_t>(waiting), next - 1 - live.writtenFrames());
        }
        EXPECT_LE(waiting, c.waitingAtEnd);
        EXPECT_EQ(live.droppedFrames(), 0u);
        for (int64_t k = 0; k < live.writtenFrames(); ++k) {
            ASSERT_EQ(state.samples16[static_cast<std::size_t>(2 * k)], static_cast<int16_t>(k + 1)) << "frame " << k;
            ASSERT_EQ(state.samples16[static_cast<std::size_t>(2 * k + 1)], static_cast<int16_t>(-(k + 1)));
        }
    }
}

} // namespace
} // namespace obrelle
