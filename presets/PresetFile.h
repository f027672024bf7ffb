// The preset file presets.dat: its lines, its fields, reading it and saving it safely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace obrelle {

// One named setting of the eight controls and the limiter, as the file keeps it.
struct Preset {
    std::string name; // UTF-8
    int32_t start = 0, end = 0, grainRate = 0, grainSize = 0, bufferRate = 0, scanRate = 0, jitter = 0,
            ampLevel = 0;
    bool limiter = false;
};

bool operator==(const Preset& a, const Preset& b);
bool operator!=(const Preset& a, const Preset& b);

struct PresetTable {
    std::vector<Preset> presets;    // every preset line, in file order
    std::vector<std::string> names; // the name of each preset, as the list shows it
};

// The whole file's bytes. A byte-order mark at the very start is not part of
// the first line; comment lines ("//" first) and blank lines are skipped. A
// name that is valid UTF-8 is taken as it is, any other as Latin-1, so names
// always come back as UTF-8.
PresetTable parsePresets(const std::string& bytes);

// The header comment and one line per preset, every line ending in CR LF.
// `previous` is the file's content before this save: its comment lines stay,
// each where it stood among the presets that are still there.
std::string serializePresets(const std::vector<Preset>& presets, const std::string& previous = "");

// programDir + "/presets.dat".
std::string presetFilePath(const std::string& programDir);

// Reads the file; false when it cannot be opened or read (the table is then
// left unchanged).
bool readPresetFile(const std::string& path, PresetTable& table);

// True when nothing at all is at `path`, so that a save would create the file.
bool presetFileMissing(const std::string& path);

// Saves without ever losing the file. An existing file must be readable and
// writable by this user; if not, nothing is written. A missing file is
// created. The new content goes to a temporary file in the same directory, is
// flushed to disk and renamed over the old one, keeping its permissions. On
// any failure the temporary file is removed, the old file is left as it was,
// and `error` says why.
bool writePresetFile(const std::string& path, const std::vector<Preset>& presets, std::string& error);

// True for a name made of nothing but white space, or of nothing at all.
bool isBlankPresetName(const std::string& name);

// Why a name typed for a new preset cannot be stored, or "" when it can.
// Blank names and duplicates are the caller's to check.
std::string presetNameProblem(const std::string& name);

} // namespace obrelle
