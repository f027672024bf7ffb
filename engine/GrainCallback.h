// The output stream's feed: the callback's mixing, whatever the host. The
// hosts' own entries (PortAudio's callback, the JACK client's process
// callback) live with the stream code and call feedFrames.
#pragma once

#include "engine/Realtime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace obrelle {

struct EngineState;
class GrainSynth;
class RateConverter;
class ViewExchange;

// The callback's user data. Everything in it is set up on the GUI thread while
// no stream runs; the callback then uses it alone, except for the atomics.
struct StreamFeed {
    EngineState* state = nullptr;
    // The synth that renders and the exchange its view goes to; null: the
    // process's own (processSynth, processView). A plugin instance has its own.
    GrainSynth* synth = nullptr;
    ViewExchange* view = nullptr;
    // Whether anything shows the cloud: without a window to read it (a
    // plugin's), no view is published.
    bool showsView = true;
    // The engine renders in buffers of exactly this many frames (the "frames
    // per buffer" setting), whatever the host asks for, so that it makes the
    // same frames as the offline renderer.
    unsigned long engineFrames = 64;
    // Bytes of one stereo frame, in the engine's format (also the device's).
    std::size_t frameBytes = 4;
    // Converts to the device's rate; null when the device runs at the sound's.
    RateConverter* converter = nullptr;
    // One engine buffer, and the frames made for the device but not yet
    // taken by it: fifoFrames of them from fifoRead on. Owned by the stream.
    unsigned char* engineBuffer = nullptr;
    unsigned char* fifo = nullptr;
    std::size_t fifoCapacity = 0;  // frames
    std::size_t fifoRead = 0;
    std::size_t fifoFrames = 0;
    // Frames per second the device takes: a callback that runs longer than
    // its frames last counts as a dropout. 0: not known, not timed.
    double deviceRate = 0.0;
    // Counts callbacks, so that the GUI thread can tell when they stop coming.
    std::atomic<uint64_t> callbacks{0};
    // Set by the library when the stream ends.
    std::atomic<bool> finished{false};

    // Live input (see feedFramesFromDevice): the stream hands the device's
    // input to the live source. Its frames arrive at the device's rate;
    // inputConverter takes them to the engine's (null: the same rate) into
    // inputBuffer (inputCapacity frames). inputScratch holds inputChunk
    // stereo frames, a mono input made stereo before conversion. Owned by
    // the stream.
    bool liveInput = false;
    int inputChannels = 2;
    RateConverter* inputConverter = nullptr;
    unsigned char* inputBuffer = nullptr;
    std::size_t inputCapacity = 0;
    unsigned char* inputScratch = nullptr;
    std::size_t inputChunk = 0;
};

// Fills `output` with `frameCount` device frames (interleaved, in the feed's
// format) from the feed, whatever the host's frame count. `underflow`: the
// host says the device ran dry before this call.
void feedFrames(StreamFeed& feed, void* output, unsigned long frameCount, bool underflow) noexcept OBRELLE_REALTIME;

// The same, for a host that also delivers input: first hands the input to the
// live source (feed.state->live; ignored while the source is a loaded sound).
// `input` holds inputFrames frames of inputChannels channels (1: one channel
// that fills both lanes; 2: interleaved stereo), in the engine's sample format
// and already at the engine's rate. Each engine buffer rendered in this call
// first writes what has arrived, at most one engine buffer's worth (two while
// a standing backlog is written out: see LiveSource), so a host block of any
// size feeds the ring at the engine's pace; what waits goes into the next
// buffers. The live source's pending room must hold one host block
// plus one engine buffer.
void feedFramesWithInput(StreamFeed& feed, const void* input, unsigned long inputFrames, int inputChannels,
                         void* output, unsigned long frameCount, bool underflow) noexcept OBRELLE_REALTIME;

// A duplex host's call: `frameCount` frames of input (inputChannels 1 or 2,
// the engine's sample format, the device's rate) arrived with the request
// for as many output frames. Taken in pieces of at most feed.inputChunk
// frames; each piece is converted to the engine's rate when the feed has an
// input converter, handed to the live source, and the same span of output
// made (feedFramesWithInput). Without liveInput, or with no input: feedFrames.
void feedFramesFromDevice(StreamFeed& feed, const void* input, int inputChannels, void* output,
                          unsigned long frameCount, bool underflow) noexcept OBRELLE_REALTIME;

// Frames a live source's pending room must hold for a stream fed by
// feedFramesFromDevice in pieces of `chunk` device frames, for device rates
// down to engineRate / kMaxInputRatio: one converted piece plus two engine
// buffers.
inline constexpr double kMaxInputRatio = 8.0;
inline std::size_t livePendingFrames(std::size_t chunk, std::size_t engineFrames) noexcept
{
    return static_cast<std::size_t>(static_cast<double>(chunk) * kMaxInputRatio) + 64 + 2 * engineFrames;
}

} // namespace obrelle
