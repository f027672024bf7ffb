// The eight control values as a plain list in the control table's order, for
// tables of cases and readable failures.
#pragma once

#include "controls/ControlTable.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

namespace obrelle {

using ValueList = std::array<int32_t, kParameterCount>;

inline std::vector<int32_t> listOf(const ControlValues& values)
{
    std::vector<int32_t> list;
    for (const Parameter& p : kParameters)
        list.push_back(values.*p.value);
    return list;
}

inline ControlValues valuesOf(const ValueList& list)
{
    ControlValues values;
    for (const Parameter& p : kParameters)
        values.*p.value = list[static_cast<std::size_t>(p.control)];
    return values;
}

// Every value the same.
inline ControlValues valuesAll(int32_t value)
{
    ValueList list;
    list.fill(value);
    return valuesOf(list);
}

inline void PrintTo(const ControlValues& values, std::ostream* os)
{
    for (const Parameter& p : kParameters)
        *os << p.key << "=" << values.*p.value << " ";
}

} // namespace obrelle
