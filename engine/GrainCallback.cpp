// Runs on the audio library's thread: no allocation, lock, I/O or GUI call.
#include "engine/GrainCallback.h"

#include "engine/EngineState.h"
#include "engine/FrameRing.h"
#include "engine/GrainSynth.h"
#include "engine/LiveSource.h"
#include "engine/Realtime.h"
#include "engine/RateConverter.h"
#include "engine/ViewSnapshot.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace obrelle {

namespace {

// One engine buffer into `output`, and into the recording when `recording`.
void renderBuffer(const StreamFeed& feed, void* output, unsigned long frames, bool recording) noexcept OBRELLE_REALTIME
{
    EngineState& state = *feed.state;
    GrainSynth& synth = feed.synth ? *feed.synth : processSynth();
    const BufferReport report = synth.render(state, output, frames);
    if (feed.showsView)
        publishView(feed.view ? *feed.view : processView(), synth, state, output, frames, report.overloaded);
    if (recording) {
        // The engine's frames, as they are: at the sound's rate, before any
        // conversion for the device.
        if (!state.recordRing->push(output, frames))
            state.recordDropped->fetch_add(frames, std::memory_order_relaxed);
    }
}

// Fills the fifo, which is empty, with the device frames of one engine buffer.
void refill(StreamFeed& feed, bool recording) noexcept OBRELLE_REALTIME
{
    feed.fifoRead = 0;
    if (!feed.converter) {
        renderBuffer(feed, feed.fifo, feed.engineFrames, recording);
        feed.fifoFrames = feed.engineFrames;
        return;
    }
    renderBuffer(feed, feed.engineBuffer, feed.engineFrames, recording);
    feed.fifoFrames = feed.converter->process(feed.engineBuffer, feed.engineFrames, feed.fifo, feed.fifoCapacity);
}

} // namespace

void feedFrames(StreamFeed& feed, void* output, unsigned long frameCount, bool underflow) noexcept OBRELLE_REALTIME
{
    // The monotonic clock is read in user space (vDSO): no system call.
    const auto began = std::chrono::steady_clock::now();
    EngineState& state = *feed.state;
    feed.callbacks.fetch_add(1, std::memory_order_relaxed);
    // Announced before `recording` is sampled, so that ending a recording can
    // wait until no callback that saw it set still uses the ring.
    state.callbacksInFlight.fetch_add(1, std::memory_order_seq_cst);
    // Sampled once: this value decides whether the whole callback is recorded.
    const bool recording = state.recording.load(std::memory_order_seq_cst);
    if (!feed.converter && feed.fifoFrames == 0 && frameCount == feed.engineFrames) {
        // The host asks for exactly one engine buffer: straight to the device.
        renderBuffer(feed, output, frameCount, recording);
    } else {
        auto* out = static_cast<unsigned char*>(output);
        unsigned long done = 0;
        // A converter yields nothing for its first few buffers; it never
        // needs more than this many to yield a frame.
        int idle = 0;
        while (done < frameCount) {
            if (feed.fifoFrames == 0) {
                refill(feed, recording);
                if (feed.fifoFrames == 0 && ++idle > 64)
                    break;
                continue;
            }
            idle = 0;
            const std::size_t take = std::min<std::size_t>(feed.fifoFrames, frameCount - done);
            std::memcpy(out + done * feed.frameBytes, feed.fifo + feed.fifoRead * feed.frameBytes,
                        take * feed.frameBytes);
            feed.fifoRead += take;
            feed.fifoFrames -= take;
            done += take;
        }
        if (done < frameCount)
            std::memset(out + done * feed.frameBytes, 0, (frameCount - done) * feed.frameBytes);
    }
    state.callbacksInFlight.fetch_sub(1, std::memory_order_release);
    // A dropout: the device ran dry before this buffer, or making it took
    // longer than it lasts, so the device will.
    bool late = false;
    if (feed.deviceRate > 0.0) {
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        late = took * feed.deviceRate > static_cast<double>(frameCount);
    }
    if (late || underflow)
        (feed.view ? *feed.view : processView()).dropouts.fetch_add(1, std::memory_order_relaxed);
}

void feedFramesWithInput(StreamFeed& feed, const void* input, unsigned long inputFrames, int inputChannels,
                         void* output, unsigned long frameCount, bool underflow) noexcept OBRELLE_REALTIME
{
    LiveSource* live = feed.state->live;
    if (live && input && inputFrames > 0) {
        if (inputChannels == 1)
            live->pushMono(input, inputFrames);
        else
            live->push(input, inputFrames);
    }
    feedFrames(feed, output, frameCount, underflow);
}

void feedFramesFromDevice(StreamFeed& feed, const void* input, int inputChannels, void* output,
                          unsigned long frameCount, bool underflow) noexcept OBRELLE_REALTIME
{
    if (!feed.liveInput || !input || feed.inputChunk == 0) {
        feedFrames(feed, output, frameCount, underflow);
        return;
    }
    const std::size_t sampleBytes = feed.frameBytes / 2;
    const std::size_t inFrameBytes = sampleBytes * static_cast<std::size_t>(inputChannels);
    const auto* in = static_cast<const unsigned char*>(input);
    auto* out = static_cast<unsigned char*>(output);
    unsigned long done = 0;
    while (done < frameCount) {
        const std::size_t n = std::min<std::size_t>(feed.inputChunk, frameCount - done);
        const unsigned char* piece = in + done * inFrameBytes;
        const void* arrived = piece;
        std::size_t arrivedFrames = n;
        int channels = inputChannels;
        if (feed.inputConverter) {
            if (inputChannels == 1) {
                // The converter takes stereo: the one channel into both lanes.
                for (std::size_t i = 0; i < n; ++i) {
                    std::memcpy(feed.inputScratch + (2 * i) * sampleBytes, piece + i * sampleBytes, sampleBytes);
                    std::memcpy(feed.inputScratch + (2 * i + 1) * sampleBytes, piece + i * sampleBytes, sampleBytes);
                }
                piece = feed.inputScratch;
            }
            arrivedFrames = feed.inputConverter->process(piece, n, feed.inputBuffer, feed.inputCapacity);
            arrived = feed.inputBuffer;
            channels = 2;
        }
        feedFramesWithInput(feed, arrived, arrivedFrames, channels, out + done * feed.frameBytes, n,
                            underflow && done == 0);
        done += n;
    }
}

} // namespace obrelle
