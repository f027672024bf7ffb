// A message's arguments as liblo hands them: pointers into the message,
// where OSC lays each out on 4-byte boundaries, while lo_arg's union asks for
// 8. They are read through their bytes, never as the union's members.
#pragma once

#include <lo/lo_osc_types.h>

#include <cstring>

namespace obrelle::osc {

template <class T>
T argumentAs(const lo_arg* arg)
{
    T value;
    std::memcpy(&value, arg, sizeof value);
    return value;
}

inline const char* argumentText(const lo_arg* arg)
{
    return reinterpret_cast<const char*>(arg);
}

} // namespace obrelle::osc
