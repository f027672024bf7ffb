#include "app/NumberEntry.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace obrelle {

int32_t readLeadingNumber(const std::string& text)
{
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int32_t clampToControlRange(int32_t value)
{
    return value > 100 ? 100 : value < 0 ? 0 : value;
}

} // namespace obrelle
