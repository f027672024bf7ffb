// Reading what the user typed in a parameter field.
#pragma once

#include <cstdint>
#include <string>

namespace obrelle {

// Reads UTF-8 text the way strtol does in base 10 in the C locale: leading
// blanks skipped, one optional sign, ASCII digits up to the first other
// character, the rest ignored (whatever it is, any script or symbol). No
// digits reads as 0; beyond the 32-bit range reads as its nearest end.
int32_t readLeadingNumber(const std::string& text);

// A typed value held to the controls' range, 0..100.
int32_t clampToControlRange(int32_t value);

} // namespace obrelle
