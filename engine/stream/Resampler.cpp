#include "engine/stream/Resampler.h"

#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace obrelle {

Resampler::Resampler(double inputRate, double outputRate, bool wide, std::size_t maxInputFrames)
    : frameBytes_(2 * (wide ? sizeof(int32_t) : sizeof(int16_t))),
      // Room for everything the converter has ready at any call: it works in
      // blocks of its own, and output it cannot hand over it keeps in a
      // queue that grows (allocates) when it fills.
      maxOutputFrames_(static_cast<std::size_t>(std::ceil(static_cast<double>(maxInputFrames) * outputRate / inputRate)) +
                       16384)
{
    const soxr_datatype_t type = wide ? SOXR_INT32_I : SOXR_INT16_I;
    // No dither: the engine's frames are whole numbers already, and a
    // recording holds them unconverted; only the device hears the conversion.
    soxr_io_spec_t io = soxr_io_spec(type, type);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the conversion runs inside the audio callback.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // The filter runs block by block (fast convolution), and hands over a
    // block's frames only once its input is complete. The library's default
    // blocks hold about 20 ms: a live input waits that long for the engine,
    // which renders in bursts to fill them. The smallest blocks the filter
    // allows give the same frames (to the last bit but for rounding) a third
    // as late, for about the same work (measured: 893 device frames at most
    // per call at 44.1 to 48 kHz, 336 with these).
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 8;
    soxr_error_t failure = nullptr;
    soxr_t converter = soxr_create(inputRate, outputRate, 2, &failure, &io, &quality, &runtime);
    if (failure) {
        error_ = failure;
        return;
    }
    soxr_ = converter;
    // The converter builds its filters on first use and grows its queues
    // over roughly the first second and a half: run two seconds of silence
    // through it here, in the buffers it will be given, on the GUI thread, so
    // that the audio thread never waits for that work or its memory (measured:
    // no allocation in two minutes after this, for 1 to 1024 frames per
    // buffer and rates from 8 to 192 kHz). Clearing it after would throw all
    // that away again; the silence only passes through its filter delay.
    std::vector<unsigned char> silence(maxInputFrames * frameBytes_, 0);
    std::vector<unsigned char> out(maxOutputFrames_ * frameBytes_);
    const auto primingBuffers = static_cast<std::size_t>(inputRate * 2.0) / maxInputFrames + 16;
    for (std::size_t b = 0; b < primingBuffers && !failure; ++b) {
        size_t used = 0;
        size_t made = 0;
        failure =
            soxr_process(converter, silence.data(), maxInputFrames, &used, out.data(), maxOutputFrames_, &made);
    }
    if (failure)
        error_ = failure;
}

Resampler::~Resampler()
{
    if (soxr_)
        soxr_delete(static_cast<soxr_t>(soxr_));
}

std::size_t Resampler::process(const void* input, std::size_t frames, void* output, std::size_t capacity) noexcept
    OBRELLE_REALTIME
{
    size_t used = 0;
    size_t made = 0;
    soxr_process(static_cast<soxr_t>(soxr_), input, frames, &used, output, capacity, &made);
    return made;
}

} // namespace obrelle
