// The classic portable pseudo-random generator: integers 0..32767 from a 32-bit
// state. Deterministic for a given seed, so renders can be reproduced.
#pragma once

#include <cstdint>

namespace obrelle {

class Random {
public:
    static constexpr int32_t kMax = 32767;

    void seed(uint32_t s) noexcept { state_ = s; }
    uint32_t state() const noexcept { return state_; }

    int32_t next() noexcept
    {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<int32_t>((state_ >> 16) & 0x7FFFu);
    }

    // r in 0..1 inclusive: R x (1/32767), single precision.
    float nextUnit() noexcept { return static_cast<float>(next()) * 3.0518509447574615e-05f; }

private:
    uint32_t state_ = 1;
};

} // namespace obrelle
