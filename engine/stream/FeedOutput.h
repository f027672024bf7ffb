// What the stream's feed needs to play the engine's buffers on an output at a
// rate of its own: the converter from the sound's rate (none when the rates
// agree), one engine buffer and the fifo of output frames. Shared by the
// program's stream and by the plugin, so that both hear the same conversion.
#pragma once

#include "engine/GrainCallback.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace obrelle {

class Resampler;

class FeedOutput {
public:
    FeedOutput();
    ~FeedOutput();
    FeedOutput(const FeedOutput&) = delete;
    FeedOutput& operator=(const FeedOutput&) = delete;

    // Builds the converter and buffers for an engine at `sampleRate` in
    // buffers of `engineFrames`, in the width of `bitDepth`, feeding an
    // output at `outputRate`, and points feed's engineFrames, frameBytes,
    // converter, engineBuffer, fifo and fifoCapacity at them (the fifo
    // empty). Allocates and primes the converter: never while a callback may
    // use `feed`. False, with the reason in error(), when the converter
    // cannot be made.
    bool build(StreamFeed& feed, double sampleRate, double outputRate, int32_t bitDepth, unsigned long engineFrames);

    bool converting() const { return resampler_ != nullptr; }
    const std::string& error() const { return error_; }

private:
    std::unique_ptr<Resampler> resampler_;
    std::unique_ptr<unsigned char[]> engineBuffer_;
    std::unique_ptr<unsigned char[]> fifo_;
    std::string error_;
};

} // namespace obrelle
