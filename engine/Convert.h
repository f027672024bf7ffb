// Saturating float-to-integer conversions. C++ leaves out-of-range conversions
// undefined; the engine must stay defined for any control value a preset holds.
#pragma once

#include <cstdint>
#include <limits>

namespace obrelle {

// Truncates toward zero; values beyond int32 saturate, NaN gives 0.
inline int32_t truncToInt32(double x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= 2147483648.0)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483649.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Float overload: every float in (-2^31, 2^31) converts exactly after truncation.
inline int32_t truncToInt32(float x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (x < -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

inline int64_t truncToInt64(float x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= 9223372036854775808.0f)
        return std::numeric_limits<int64_t>::max();
    if (x < -9223372036854775808.0f)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

inline int64_t truncToInt64(double x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (x < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

inline int32_t saturateToInt32(int64_t x) noexcept
{
    if (x > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (x < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Magnitude in 64 bits, so that |INT64_MIN| style overflow cannot happen for
// the 32-bit and clamped 64-bit values the output stage produces.
inline int64_t magnitude(int64_t x) noexcept
{
    if (x == std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::max();
    return x < 0 ? -x : x;
}

// Non-negative remainder of a by m (m > 0), without overflow.
inline int32_t wrapIndex(int64_t a, int32_t m) noexcept
{
    // Read positions plus jitter are nearly always within one length of the
    // buffer: spare the division then.
    if (a >= 0 && a < m)
        return static_cast<int32_t>(a);
    if (a >= m && a - m < m)
        return static_cast<int32_t>(a - m);
    int64_t r = a % m;
    if (r < 0)
        r += m;
    return static_cast<int32_t>(r);
}

} // namespace obrelle
