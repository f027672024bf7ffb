// The preset file presets.dat: its lines, its fields, reading it and saving it safely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace obrelle {

// One named setting of the eight controls and the limiter, as the file keeps it.
struct Preset {
    std::string name;
    int32_t start = 0, end = 0, grainRate = 0, grainSize = 0, bufferRate = 0, scanRate = 0, jitter = 0,
            ampLevel = 0;
    bool limiter = false;
};

bool operator==(const Preset& a, const Preset& b);
bool operator!=(const Preset& a, const Preset& b);

struct PresetTable {
    std::vector<Preset> presets;    // every preset line, in file order
    std::vector<std::string> names; // the names shown: lines with at least one field
};

// The whole file's bytes, taken as they are (no character-set conversion).
PresetTable parsePresets(const std::string& bytes);

// The header comment and one line per preset, every line ending in CR LF.
std::string serializePresets(const std::vector<Preset>& presets);

// programDir + "/presets.dat".
std::string presetFilePath(const std::string& programDir);

// Reads the file; false when it cannot be opened or read (the table is then
// left unchanged).
bool readPresetFile(const std::string& path, PresetTable& table);

// Saves without ever losing the file. The existing file must open for reading
// first; if not, nothing is written. The new content goes to a temporary file
// in the same directory, is flushed to disk and renamed over the old one. On
// any failure the temporary file is removed, the old file is left as it was,
// and `error` says why.
bool writePresetFile(const std::string& path, const std::vector<Preset>& presets, std::string& error);

// Why a name typed for a new preset cannot be stored, or "" when it can.
// Empty names and duplicates are the caller's to check.
std::string presetNameProblem(const std::string& name);

} // namespace obrelle
