// A frame-by-frame model of the grain synthesis, written straight from the
// rules with none of the engine's restructuring (per-buffer envelope pass,
// float-held sums, block mixing). Tests compare the engine against it.
#pragma once

#include "engine/Convert.h"
#include "engine/EngineState.h"
#include "engine/Random.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace obrelle::testing {

// Holds one grain cloud across calls to render. frames counts every frame rendered so far, so each
// buffer's start time moves forward from clock by frames / sampleRate.
class ReferenceSynth {
public:
    // A grain stores its start time, fixed jitter offsets, current left and right read positions,
    // and its latest envelope. It also keeps a fractional phase that gathers bufferRate until
    // whole steps are taken.
    struct G {
        double startTime;
        int32_t jitterLeft, jitterRight;
        float envelope;
        int32_t posLeft, posRight;
        float phase;
    };

    std::vector<G> grains;
    Random random;
    double clock = 1.0;
    double sampleRate = 44100.0;
    int64_t frames = 0;
    // Caps the number of live grains. A grain that falls due while the cloud is full is dropped,
    // but lastGrainTime and both random draws still advance.
    std::size_t capacity = 192064;

    void render(EngineState& s, void* output, unsigned long n)
    {
        // now is worked out once per buffer, so every frame in the buffer uses the same time for
        // its envelope. Example: clock 1.0 and 44100 frames already rendered at 44100 Hz give now
        // = 2.0.
        const double now = clock + static_cast<double>(frames) / sampleRate;
        frames += static_cast<int64_t>(n);
        const int32_t total = s.totalSamples;
        const bool wide = s.bitDepth != kBitDepth16;
        const float grainSize = s.grainSize, interval = s.grainInterval, jitter = s.jitter;
        const float scanRate = s.scanRate, amp = s.ampLevel, rate = s.bufferRate;
        const int32_t start = s.scanStart, end = s.scanEnd;
        const bool limiter = s.limiterOn;

        // A lastGrainTime of 0.0 counts as no grain yet, so the first buffer always spawns one. At
        // most one grain starts per buffer, however short interval is.
        if (s.lastGrainTime == 0.0 || now - s.lastGrainTime >= interval) {
            s.lastGrainTime = now;
            const float r1 = random.nextUnit();
            const float r2 = random.nextUnit();
            if (grains.size() < capacity) {
                G g{};
                g.startTime = now;
                // The offset is a fraction of the whole sample count, truncated toward zero.
                // Example: total 6000, jitter 0.5 and r1 0.4 give 1200.
                g.jitterLeft = truncToInt32(static_cast<float>(total) * jitter * r1);
                g.jitterRight = truncToInt32(static_cast<float>(total) * jitter * r2);
                g.posLeft = s.scanPosLeft;
                g.posRight = s.scanPosRight;
                g.phase = 0.0f;
                grains.push_back(g);
            }
        }

        for (unsigned long f = 0; f < n; ++f) {
            int32_t sum16L = 0, sum16R = 0;
            int64_t sum24L = 0, sum24R = 0;
            // count drops on each erase and i does not advance, so the grain shifted into slot i
            // is still visited and no grain is skipped.
            std::size_t count = grains.size();
            for (std::size_t i = 0; i < count;) {
                G& g = grains[i];
                const double half = grainSize * 0.5;
                const double e = (now - g.startTime) / half;
                // A grain size that is zero, negative or NaN removes the grain at once.
                bool remove = !(half > 0.0);
                if (!remove) {
                    // The envelope rises from 0 to 1 over the first half and falls back over the
                    // second. Example: grainSize 4, start 1.0 and now 4.0 give half 2, e 1.5 and
                    // envelope 0.5. Once the envelope turns negative, the grain is removed before
                    // it is summed.
                    if (half + g.startTime > now) {
                        g.envelope = static_cast<float>(e);
                    } else {
                        g.envelope = static_cast<float>(1.0 - (e - 1.0));
                        remove = g.envelope < 0.0f;
                    }
                }
                if (remove) {
                    grains.erase(grains.begin() + static_cast<std::ptrdiff_t>(i));
                    --count;
                    continue;
                }
                const int32_t idxL = wrapIndex(int64_t{g.posLeft} + g.jitterLeft, total);
                const int32_t idxR = wrapIndex(int64_t{g.posRight} + g.jitterRight, total);
                if (!wide) {
                    // The 16-bit running sum goes through float and is truncated after each grain.
                    // The wide path instead truncates each product and adds it in 64 bits.
                    sum16L = truncToInt32(s.samples16[idxL] * g.envelope + static_cast<float>(sum16L));
                    sum16R = truncToInt32(s.samples16[idxR] * g.envelope + static_cast<float>(sum16R));
                } else {
                    sum24L += truncToInt64(static_cast<float>(s.samples32[idxL]) * g.envelope);
                    sum24R += truncToInt64(static_cast<float>(s.samples32[idxR]) * g.envelope);
                }
                int64_t step = 0;
                // Each whole unit of phase moves a position by two interleaved samples. Example:
                // phase 0.5 plus rate 1.5 gives 2.0, floor 2, step 4 and phase 0.
                g.phase = g.phase + rate;
                if (g.phase >= 1.0f) {
                    const float k = std::floor(g.phase);
                    g.phase = g.phase - k;
                    step = 2 * truncToInt64(k);
                }
                // When a position reaches or passes total, left is set to 0 and right to 1, rather
                // than wrapping by the excess.
                g.posLeft = int64_t{g.posLeft} + step >= total ? 0 : static_cast<int32_t>(g.posLeft + step);
                g.posRight = int64_t{g.posRight} + step >= total ? 1 : static_cast<int32_t>(g.posRight + step);
                ++i;
            }

            bool overload;
            if (!wide) {
                int32_t L = truncToInt32(static_cast<float>(sum16L) * amp);
                int32_t R = truncToInt32(static_cast<float>(sum16R) * amp);
                if (limiter) {
                    // The gain first recovers toward 1. It is lowered only when this frame's
                    // louder channel exceeds the threshold, and then just enough to bring that
                    // frame down to it.
                    recover(s.limiterGain);
                    const int64_t m = std::max(magnitude(L), magnitude(R));
                    if (m > 31767)
                        s.limiterGain = 31767.0f / static_cast<float>(m);
                    L = truncToInt32(static_cast<float>(L) * s.limiterGain);
                    R = truncToInt32(static_cast<float>(R) * s.limiterGain);
                }
                // Only the low 16 bits are stored, so larger values wrap. The overload test reads
                // the full value.
                static_cast<int16_t*>(output)[2 * f] = static_cast<int16_t>(L & 0xFFFF);
                static_cast<int16_t*>(output)[2 * f + 1] = static_cast<int16_t>(R & 0xFFFF);
                overload = magnitude(L) >= 32767 || magnitude(R) >= 32767;
            } else {
                int64_t L = truncToInt64(amp * static_cast<float>(sum24L));
                int64_t R = truncToInt64(amp * static_cast<float>(sum24R));
                if (limiter) {
                    recover(s.limiterGain);
                    const int64_t m = std::max(magnitude(L), magnitude(R));
                    if (m > 2081992137)
                        s.limiterGain = static_cast<float>(2081992137.0 / static_cast<double>(m));
                    L = truncToInt64(s.limiterGain * static_cast<float>(L));
                    R = truncToInt64(s.limiterGain * static_cast<float>(R));
                }
                static_cast<int32_t*>(output)[2 * f] = static_cast<int32_t>(static_cast<uint64_t>(L) & 0xFFFFFFFFu);
                static_cast<int32_t*>(output)[2 * f + 1] = static_cast<int32_t>(static_cast<uint64_t>(R) & 0xFFFFFFFFu);
                overload = magnitude(L) >= 2146383647 || magnitude(R) >= 2146383647;
            }
            // The clip flag stays set once raised, and a repaint is requested only when it first
            // turns on.
            if (overload && !s.clipFlag) {
                s.clipFlag = true;
                s.clipRepaintRequested = true;
            }

            int64_t step = 0;
            s.scanPhase = s.scanPhase + scanRate;
            if (s.scanPhase >= 1.0f) {
                const float k = std::floor(s.scanPhase);
                s.scanPhase = s.scanPhase - k;
                step = 2 * truncToInt64(k);
            }
            // When end is below start the scan runs backward and resets to start once it reaches
            // or passes end. Forward runs reset the same way. The right position resets to start +
            // 1, saturated to the int32 range.
            if (end < start) {
                s.scanPosLeft = s.scanPosLeft - step <= end ? start : static_cast<int32_t>(s.scanPosLeft - step);
                s.scanPosRight = s.scanPosRight - step <= end ? saturateToInt32(int64_t{start} + 1)
                                                             : static_cast<int32_t>(s.scanPosRight - step);
            } else {
                s.scanPosLeft = s.scanPosLeft + step >= end ? start : static_cast<int32_t>(s.scanPosLeft + step);
                s.scanPosRight = s.scanPosRight + step >= end ? saturateToInt32(int64_t{start} + 1)
                                                             : static_cast<int32_t>(s.scanPosRight + step);
            }
        }
    }

private:
    // Raises a reduced gain by 10% per call, capped at 1, and leaves a gain of 1 or more
    // unchanged. Example: 0.95 becomes 1.045 and is clamped to 1.0.
    static void recover(float& gain)
    {
        if (gain < 1.0f) {
            gain = gain * 1.1f;
            if (gain > 1.0f)
                gain = 1.0f;
        }
    }
};

} // namespace obrelle::testing
