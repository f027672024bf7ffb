// What the callback publishes for the live view: the engine's own grains and
// scan, its peak, and the exchange that hands snapshots to the GUI thread.
#include "engine/ViewSnapshot.h"

#include "engine/Convert.h"
#include "engine/GrainSynth.h"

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
