// The property the fuzzer checks and the corpus replay repeats: whatever bytes
// are read, saving the presets read and reading the save gives them back.
#pragma once

#include "presets/PresetFile.h"

#include <string>

namespace obrelle::testing {

// "" when the property holds for these bytes, otherwise what broke.
//
// The preset records are compared, not the names lists: a line without any
// field (an empty line) is a record without a shown name, but it is saved as
// "|0|0|0|0|0|0|0|0|false", whose empty first field is then shown. What does
// hold is stated instead: the names first read are the names of some records
// in order, and once saved, every record has exactly its own name shown.
// The records themselves can always survive, because a name that came from a
// line holds neither "|" nor a line end and never starts with "//".
inline std::string roundTripProblem(const std::string& bytes)
{
    const PresetTable first = parsePresets(bytes);
    std::size_t next = 0;
    for (const std::string& name : first.names) {
        while (next < first.presets.size() && first.presets[next].name != name)
            ++next;
        if (next == first.presets.size())
            return "a shown name is not the name of a record, in order";
        ++next;
    }

    const std::string saved = serializePresets(first.presets);
    const PresetTable second = parsePresets(saved);
    if (second.presets != first.presets)
        return "the presets changed after saving and reading them again";
    if (second.names.size() != second.presets.size())
        return "after a save, not every preset has a shown name";
    for (std::size_t i = 0; i < second.names.size(); ++i) {
        if (second.names[i] != second.presets[i].name)
            return "after a save, a shown name differs from its preset's name";
    }
    if (serializePresets(second.presets) != saved)
        return "saving the presets read back gives different bytes";
    return "";
}

} // namespace obrelle::testing
