/*
 * Builds the feed's output side for one stream: a converter and engine buffer only when the output
 * rate differs from the engine's, and always a fifo sized in output frames.
 */
#include "engine/stream/FeedOutput.h"

#include "engine/EngineState.h"
#include "engine/stream/Resampler.h"

namespace obrelle {

FeedOutput::FeedOutput() = default;
FeedOutput::~FeedOutput() = default;

bool FeedOutput::build(StreamFeed& feed, double sampleRate, double outputRate, int32_t bitDepth,
                       unsigned long engineFrames)
{
    error_.clear();
    feed.engineFrames = engineFrames;
    // Two channels per frame, so 4 bytes at 16-bit and 8 otherwise.
    feed.frameBytes = bitDepth == kBitDepth16 ? 2 * sizeof(int16_t) : 2 * sizeof(int32_t);
    feed.fifoRead = 0;
    feed.fifoFrames = 0;
    resampler_.reset();
    if (outputRate != sampleRate) {
        resampler_ = std::make_unique<Resampler>(sampleRate, outputRate, bitDepth != kBitDepth16, engineFrames);
        // On failure, feed's converter, buffer and fifo pointers are left unchanged.
        if (!resampler_->error().empty()) {
            error_ = resampler_->error();
            resampler_.reset();
            return false;
        }
        engineBuffer_ = std::make_unique<unsigned char[]>(engineFrames * feed.frameBytes);
        // The fifo holds the most frames one engine buffer can convert to.
        feed.fifoCapacity = resampler_->maxOutputFrames();
    } else {
        engineBuffer_.reset();
        // Without conversion, one engine buffer fills the fifo exactly.
        feed.fifoCapacity = engineFrames;
    }
    fifo_ = std::make_unique<unsigned char[]>(feed.fifoCapacity * feed.frameBytes);
    feed.converter = resampler_.get();
    feed.engineBuffer = engineBuffer_.get();
    feed.fifo = fifo_.get();
    return true;
}

} // namespace obrelle
