// What the callback publishes for the live view: the engine's own grains and
// scan, its peak, and the exchange that hands snapshots to the GUI thread.
#include "engine/ViewSnapshot.h"

#include "engine/Convert.h"
#include "engine/GrainSynth.h"
#include "engine/LiveAges.h"
#include "engine/LiveSource.h"

#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace obrelle {
namespace {

// The grain the k-th mark stands for, as the snapshot's rule says.
std::size_t markedGrain(std::size_t k, std::size_t live)
{
    const std::size_t count = std::min(live, ViewSnapshot::kMaxMarks);
    return count == 0 ? 0 : k * live / count;
}

using testing::Direct;
using testing::loadSamples16;
using testing::loadSamples32;
using testing::setDirect;

std::vector<int16_t> ramp16(std::size_t frames)
{
    std::vector<int16_t> s(frames * 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    return s;
}

// Through the offline path with a fixed seed and clock, each mark is the
// grain it stands for, read where the engine reads it: in a cloud smaller
// than the marks every grain, in a larger one an even spread from the oldest.
TEST(ViewSnapshot, MarksAreTheEnginesGrainsWhereTheyRead)
{
    for (const std::size_t wanted : {std::size_t{1}, std::size_t{37}, ViewSnapshot::kMaxMarks,
                                     ViewSnapshot::kMaxMarks + 1, 3 * ViewSnapshot::kMaxMarks + 5}) {
        EngineState state;
        loadSamples16(state, ramp16(3000));
        Direct d;
        d.grainSize = 1000.0f;  // nothing ends while the cloud grows
        d.grainInterval = 0.0f;
        d.jitter = 0.7f;  // offsets up to most of the sound: positions wrap
        d.bufferRate = 1.5f;
        d.scanRate = 3.0f;
        d.scanStart = 4000;
        d.scanEnd = 1000;  // backward
        setDirect(state, d);
        auto synth = std::make_unique<GrainSynth>(4096);
        synth->setClock(2.0);
        synth->beginStream(8000.0);
        synth->seed(7);
        ViewExchange exchange;
        std::vector<int16_t> out(2 * 3);
        for (std::size_t b = 0; b < wanted; ++b) {
            const BufferReport report = synth->render(state, out.data(), 3);
            publishView(exchange, *synth, state, out.data(), 3, report.overloaded);
        }
        const ViewSnapshot* s = exchange.take();
        ASSERT_NE(s, nullptr);
        const std::size_t live = synth->liveGrains();
        ASSERT_EQ(live, wanted);
        EXPECT_EQ(s->buffer, wanted - 1);
        EXPECT_EQ(s->liveGrains, live);
        EXPECT_EQ(s->markCount, std::min(live, ViewSnapshot::kMaxMarks));
        EXPECT_EQ(s->totalSamples, 6000);
        EXPECT_EQ(s->scanStart, 4000);
        EXPECT_EQ(s->scanEnd, 1000);
        EXPECT_EQ(s->scanPosLeft, state.scanPosLeft);
        EXPECT_EQ(s->scanPosRight, state.scanPosRight);
        std::size_t previous = 0;
        for (std::size_t k = 0; k < s->markCount; ++k) {
            const std::size_t i = markedGrain(k, live);
            ASSERT_LT(i, live);
            if (k > 0) {
                ASSERT_GT(i, previous) << "each grain is marked once at most";
            }
            previous = i;
            const Grain& g = synth->grain(i);
            ASSERT_EQ(s->marks[k].left, wrapIndex(int64_t{g.posLeft} + g.jitterLeft, 6000)) << wanted << " " << k;
            ASSERT_EQ(s->marks[k].right, wrapIndex(int64_t{g.posRight} + g.jitterRight, 6000)) << wanted << " " << k;
            ASSERT_EQ(s->marks[k].envelope, g.envelope) << wanted << " " << k;
        }
        // The spread reaches the newest grains too.
        EXPECT_GE(previous + live / s->markCount, live - 1);
    }
}

// A live buffer is shown by age: the newest frame at the right end of the
// ring's length, the frames not arrived yet at the left; each grain's mark is
// the age of the frame it reads, the scan window is Start to End over the
// frames held, and the overview's chunks hold the extremes of what arrived.
TEST(ViewSnapshot, ALiveBufferIsShownByAge)
{
    constexpr int64_t kRing = 1000;
    constexpr unsigned long kBlock = 64;
    auto leftOf = [](int64_t a) { return static_cast<int16_t>((a * 37) % 20000 - 10000); };
    for (const int64_t arrivals : {int64_t{640}, int64_t{2560}}) {
        SCOPED_TRACE(arrivals);
        EngineState state;
        LiveSource live;
        ASSERT_TRUE(live.prepare(state, ControlValues{0, 100, 80, 30, 50, 50, 0, 50}, kRing, kBitDepth16, kBlock, 4));
        ViewExchange exchange;
        ASSERT_TRUE(exchange.overview.prepare(kRing));
        auto synth = std::make_unique<GrainSynth>(256);
        synth->setClock(1.0);
        synth->beginStream(1000.0);
        synth->seed(3);
        std::vector<int16_t> in(2 * kBlock), out(2 * kBlock);
        for (int64_t t = 0; t < arrivals; t += kBlock) {
            for (unsigned long f = 0; f < kBlock; ++f) {
                in[2 * f] = leftOf(t + static_cast<int64_t>(f));
                in[2 * f + 1] = static_cast<int16_t>(-in[2 * f]);
            }
            live.push(in.data(), kBlock);
            const BufferReport report = synth->render(state, out.data(), kBlock);
            publishView(exchange, *synth, state, out.data(), kBlock, report.overloaded);
        }
        const ViewSnapshot* s = exchange.take();
        ASSERT_NE(s, nullptr);
        const int64_t held = std::min(arrivals, kRing);
        EXPECT_TRUE(s->live);
        EXPECT_FALSE(s->frozen);
        EXPECT_EQ(s->liveWritten, arrivals);
        EXPECT_EQ(s->liveHeld, held);
        EXPECT_EQ(s->totalSamples, 2 * kRing);
        EXPECT_EQ(s->scanStart, 2 * (kRing - held)) << "Start 0: the oldest frame held";
        EXPECT_EQ(s->scanEnd, 2 * kRing - 2) << "End 100: the newest frame";
        EXPECT_GE(s->scanPosLeft, 2 * (kRing - held));
        ASSERT_GT(s->markCount, 0u);
        for (std::size_t k = 0; k < s->markCount; ++k) {
            const Grain& g = synth->grain(markedGrain(k, s->liveGrains));
            const int64_t place = s->marks[k].left / 2;
            ASSERT_GE(place, kRing - held) << "a mark where nothing has arrived";
            ASSERT_LT(place, kRing);
            // The place is the age of the very frame the grain reads.
            const int64_t arrival = arrivals - kRing + place;
            EXPECT_EQ(ringIndex(arrival, kRing), floorHalf(wrapIndex(int64_t{g.posLeft} + g.jitterLeft, 2 * kRing)));
            EXPECT_EQ(s->marks[k].right, s->marks[k].left + 1);
        }

        const LiveOverview& o = exchange.overview;
        EXPECT_EQ(o.framesSummarised(), arrivals);
        const int64_t size = o.chunkFrames();
        for (int64_t n = (arrivals - held + size - 1) / size; (n + 1) * size <= arrivals; ++n) {
            int16_t low = INT16_MAX, high = INT16_MIN;
            for (int64_t a = n * size; a < (n + 1) * size; ++a) {
                low = std::min(low, leftOf(a));
                high = std::max(high, leftOf(a));
            }
            const ChunkExtremes c = o.chunk(n);
            ASSERT_EQ(c.leftLow, low) << "chunk " << n;
            ASSERT_EQ(c.leftHigh, high) << "chunk " << n;
            ASSERT_EQ(c.rightLow, -high) << "chunk " << n;
            ASSERT_EQ(c.rightHigh, -low) << "chunk " << n;
        }
    }
}

// The peak is the largest output sample against the clip light's threshold;
// an overloaded buffer, whose samples have wrapped, reads at least full.
TEST(ViewSnapshot, PeakIsTheBuffersLargestSampleAgainstTheClipThreshold)
{
    const struct {
        int32_t depth;
        std::vector<int32_t> samples;
        bool overloaded;
        float peak;
    } cases[] = {
        {kBitDepth16, {0, 0, 0, 0}, false, 0.0f},
        {kBitDepth16, {100, -16384, 20, 3}, false, 16384.0f / 32767.0f},
        {kBitDepth16, {32767, 0, 0, -32768}, true, 32768.0f / 32767.0f},
        {kBitDepth16, {-200, 50, 0, 0}, true, 1.0f},  // wrapped round to small values
        {kBitDepth24, {0, 1073191823, -5, 0}, false, 0.5f},
        {kBitDepth24, {INT32_MIN, 0, 0, 0}, true, static_cast<float>(2147483648.0 / 2146383647.0)},
    };
    for (const auto& c : cases) {
        EngineState state;
        state.bitDepth = c.depth;
        GrainSynth synth(4);
        ViewExchange exchange;
        std::vector<int16_t> out16(c.samples.begin(), c.samples.end());
        const void* out = c.depth == kBitDepth16 ? static_cast<const void*>(out16.data())
                                                 : static_cast<const void*>(c.samples.data());
        publishView(exchange, synth, state, out, c.samples.size() / 2, c.overloaded);
        const ViewSnapshot* s = exchange.take();
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(s->peak, c.peak) << c.depth << " " << c.samples[0] << " " << c.samples[1];
        EXPECT_EQ(s->markCount, 0u);  // no sound: nothing to mark
    }
}

// A snapshot the reader skipped passes its peak on, so a short loud buffer
// between two frames of the view still shows; once taken, it is not repeated.
TEST(ViewSnapshot, APeakTheReaderSkippedShowsInTheNextSnapshot)
{
    EngineState state;
    GrainSynth synth(4);
    ViewExchange exchange;
    const int16_t loud[] = {30000, 0};
    const int16_t quiet[] = {300, 0};
    publishView(exchange, synth, state, loud, 1, false);
    publishView(exchange, synth, state, quiet, 1, false);
    publishView(exchange, synth, state, quiet, 1, false);
    const ViewSnapshot* s = exchange.take();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->buffer, 2u);
    EXPECT_FLOAT_EQ(s->peak, 30000.0f / 32767.0f);
    EXPECT_EQ(exchange.take(), nullptr);  // nothing new
    EXPECT_EQ(exchange.latest(), s);
    publishView(exchange, synth, state, quiet, 1, false);
    s = exchange.take();
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->peak, 300.0f / 32767.0f);
}

// The writer publishes as fast as it can while the reader takes: every
// snapshot the reader sees is whole (all its fields from one publish), and
// they come in order. Under ThreadSanitizer this also checks the ordering.
TEST(ViewExchange, TheReaderSeesWholeSnapshotsInOrderWhileTheWriterNeverWaits)
{
    auto exchange = std::make_unique<ViewExchange>();
    constexpr uint32_t kPublishes = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t n = 1; n <= kPublishes; ++n) {
            ViewSnapshot& s = exchange->writeSlot();
            s.scanPosLeft = static_cast<int32_t>(n);
            s.scanPosRight = static_cast<int32_t>(n) + 1;
            s.markCount = n % ViewSnapshot::kMaxMarks;
            for (uint32_t k = 0; k < s.markCount; ++k)
                s.marks[k] = GrainMark{static_cast<int32_t>(n), static_cast<int32_t>(k), static_cast<float>(n)};
            exchange->publish();
        }
        done.store(true);
    });
    uint64_t lastBuffer = 0;
    int seen = 0;
    bool finished = false;
    while (!finished) {
        finished = done.load();
        const ViewSnapshot* s = exchange->take();
        if (!s)
            continue;
        const auto n = static_cast<uint32_t>(s->scanPosLeft);
        ASSERT_EQ(s->buffer, n - 1);
        if (seen > 0) {
            ASSERT_GT(s->buffer, lastBuffer);
        }
        lastBuffer = s->buffer;
        ++seen;
        ASSERT_EQ(s->scanPosRight, s->scanPosLeft + 1);
        ASSERT_EQ(s->markCount, n % ViewSnapshot::kMaxMarks);
        for (uint32_t k = 0; k < s->markCount; ++k) {
            ASSERT_EQ(s->marks[k].left, static_cast<int32_t>(n));
            ASSERT_EQ(s->marks[k].right, static_cast<int32_t>(k));
        }
    }
    writer.join();
    EXPECT_GT(seen, 0);
    EXPECT_EQ(lastBuffer, kPublishes - 1) << "the last publish is always there to take";
}

} // namespace
} // namespace obrelle
