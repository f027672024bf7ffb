#include "app/NumberEntry.h"

#include <algorithm>
#include <limits>

namespace obrelle {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Parsed here rather than by strtol: the bytes after the digits may be any
// UTF-8, and the process's locale must play no part in what a field reads.
int32_t readLeadingNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated as a magnitude, held just past the int32 range.
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));
    if (negative)
        return static_cast<int32_t>(-magnitude);
    return static_cast<int32_t>(std::min(magnitude, limit - 1));
}

int32_t clampToControlRange(int32_t value)
{
    return value > 100 ? 100 : value < 0 ? 0 : value;
}

} // namespace obrelle
