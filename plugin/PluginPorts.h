// The plugin's ports and names, shared by the plugin and by the generator
// that writes its description: the eight parameters first, in table order.
#pragma once

#include "controls/ControlTable.h"

#include <cstdint>
#include <string>

namespace obrelle {

#define OBRELLE_LV2_URI "https://obrelle.org/lv2/obrelle"
inline constexpr const char* kPluginUri = OBRELLE_LV2_URI;
// The sound, a path parameter hosts offer a file chooser for.
inline constexpr const char* kSoundUri = OBRELLE_LV2_URI "#sound";
// The seed saved with the sound in the host's session.
inline constexpr const char* kSeedUri = OBRELLE_LV2_URI "#seed";

enum PluginPort : uint32_t {
    kPortLimiter = static_cast<uint32_t>(kParameterCount),
    kPortPlaying,
    kPortGate,
    kPortFrames,
    kPortBits,
    kPortOutLeft,
    kPortOutRight,
    kPortControl,
    kPortNotify,
    kPortCount
};

// "grain-rate" -> "grain_rate": the port's symbol.
inline std::string portSymbol(const Parameter& p)
{
    std::string s(p.key);
    for (char& c : s)
        if (c == '-')
            c = '_';
    return s;
}

// "GrainRate" -> "Grain Rate": the port's name, as the window labels it.
inline std::string portName(const Parameter& p)
{
    std::string s;
    for (std::size_t i = 0; i < p.column.size(); ++i) {
        const char c = p.column[i];
        if (i > 0 && c >= 'A' && c <= 'Z')
            s += ' ';
        s += c;
    }
    return s;
}

} // namespace obrelle
