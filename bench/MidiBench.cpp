// The MIDI hand-off: what one control change costs the MIDI thread, and what
// taking a second's flood (10,000 messages on two knobs) costs the window.
#include "midi/Inbox.h"
#include "midi/Learn.h"

#include <benchmark/benchmark.h>

namespace {

using namespace obrelle::midi;

// A sink whose calls only keep their argument from being optimized away, so the polling is timed
// without any real control moving.
struct Discard : Sink {
    void moveControl(Control, int32_t value) override { benchmark::DoNotOptimize(value); }
    void setLimiter(bool on) override { benchmark::DoNotOptimize(on); }
    void choosePreset(int program) override { benchmark::DoNotOptimize(program); }
};

void receiveControlChange(benchmark::State& bench)
{
    Inbox inbox;
    // A control change (status 0xB0) from controller 1; only the value byte changes between
    // passes.
    unsigned char message[3] = {0xB0, 1, 0};
    for (auto _ : bench) {
        // The value steps through 0 to 127 and wraps, since the mask keeps it a 7-bit data byte:
        // 127 becomes 0.
        message[2] = static_cast<unsigned char>((message[2] + 1) & 0x7F);
        inbox.receive(message, 3);
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(receiveControlChange);

void floodThenPoll(benchmark::State& bench)
{
    Inbox inbox;
    Learn learn(inbox);
    Discard sink;
    // Before timing, learning is armed for one control and fed one change from controller 1 or 2,
    // so the timed flood arrives on controllers already taught.
    for (int controller : {1, 2}) {
        learn.learn(controller == 1 ? Control::GrainSize : Control::ScanRate);
        const unsigned char teach[3] = {0xB0, static_cast<unsigned char>(controller), 0};
        inbox.receive(teach, 3);
        learn.poll(sink);
    }
    for (auto _ : bench) {
        // 5,000 pairs make the 10,000 messages counted as items below, all taken by a single poll.
        for (int i = 0; i < 5000; ++i) {
            const unsigned char a[3] = {0xB0, 1, static_cast<unsigned char>(i & 0x7F)};
            const unsigned char b[3] = {0xB0, 2, static_cast<unsigned char>((i * 7) & 0x7F)};
            inbox.receive(a, 3);
            inbox.receive(b, 3);
        }
        learn.poll(sink);
    }
    bench.SetItemsProcessed(bench.iterations() * 10000);
}
BENCHMARK(floodThenPoll);

// The cost of a poll when nothing has arrived.
void pollWithNothingNew(benchmark::State& bench)
{
    Inbox inbox;
    Learn learn(inbox);
    Discard sink;
    for (auto _ : bench)
        learn.poll(sink);
}
BENCHMARK(pollWithNothingNew);

} // namespace
