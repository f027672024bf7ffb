// The property the fuzzer checks and the corpus replay repeats: whatever bytes
// are read, saving the presets read and reading the save gives them back, and
// a save over those bytes keeps their comment lines.
#pragma once

#include "presets/PresetFile.h"

#include <string>
#include <vector>

namespace obrelle::testing {

// The comment lines of a file, without the header this program writes.
inline std::vector<std::string> commentLines(const std::string& bytes)
{
    static const std::string kHeader = "//Name|Start|End|GrainRate|GrainSize|BufferRate|ScanRate|Jitter|AmpLevel|Limiter";
    std::vector<std::string> comments;
    std::string::size_type pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < bytes.size()) {
        std::string::size_type end = bytes.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = bytes.substr(pos, end - pos);
        if (line.compare(0, 2, "//") == 0 && line != kHeader)
            comments.push_back(line);
        pos = end + 1;
        if (end < bytes.size() && bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
    }
    return comments;
}

// "" when the property holds for these bytes, otherwise what broke.
//
// Every preset read has its name shown, in order. The records can always
// survive a save, because a name that came from a line holds neither "|" nor
// a line end and never starts with "//" or is blank.
inline std::string roundTripProblem(const std::string& bytes)
{
    const PresetTable first = parsePresets(bytes);
    if (first.names.size() != first.presets.size())
        return "not every preset has a shown name";
    for (std::size_t i = 0; i < first.names.size(); ++i) {
        if (first.names[i] != first.presets[i].name)
            return "a shown name differs from its preset's name";
    }

    const std::string saved = serializePresets(first.presets);
    if (parsePresets(saved).presets != first.presets)
        return "the presets changed after saving and reading them again";
    if (serializePresets(parsePresets(saved).presets) != saved)
        return "saving the presets read back gives different bytes";

    // Saved over the bytes they came from, with one preset fewer and one more.
    std::vector<Preset> changed = first.presets;
    if (!changed.empty())
        changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(changed.size() / 2));
    Preset added;
    added.name = "added";
    changed.push_back(added);
    const std::string merged = serializePresets(changed, bytes);
    if (parsePresets(merged).presets != changed)
        return "a save over the old bytes did not write exactly the presets";
    if (commentLines(merged) != commentLines(bytes))
        return "a save over the old bytes lost or moved comment lines";
    if (serializePresets(changed, merged) != merged)
        return "saving the same presets again over the save changes it";
    return "";
}

} // namespace obrelle::testing
