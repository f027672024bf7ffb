// The preset file presets.dat: its lines, its fields, reading it and saving it safely.
#pragma once

#include "controls/ControlTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace obrelle {

// One named setting of the eight controls and the limiter, as the file keeps it.
struct Preset {
    std::string name; // UTF-8
    ControlValues values = zeroControlValues();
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

// Reads the file: opened without blocking and read only when it is a regular
// file. False when it is missing or cannot be read (the table is then left
// unchanged), with the reason in `reason` when it is there but unreadable
// ("" when it is missing).
bool readPresetFile(const std::string& path, PresetTable& table, std::string* reason = nullptr);

// True when nothing at all is at `path`, so that a save would create the file.
bool presetFileMissing(const std::string& path);

// Saves without ever losing the file (updateFile: under a lock, written
// beside, flushed and renamed into place), keeping the comments of the file
// as it is at that moment. An existing file must be readable and writable by
// this user; if not, nothing is written. A missing file is created in its
// folder, which must exist. On any failure the old file is left as it was,
// no temporary file remains, and `error` says why.
bool writePresetFile(const std::string& path, const std::vector<Preset>& presets, std::string& error);

// One change the user made to the list: a preset added (or, under a name the
// file already holds, replaced) or removed, by its name.
struct PresetChange {
    bool remove = false;
    Preset preset;  // for a removal only its name counts
};

// Applies `change` to `presets`: an added preset replaces every one of its
// name, or goes to the end; a removal takes out the first of its name.
void applyPresetChange(std::vector<Preset>& presets, const PresetChange& change);

// Saves this copy's change into the file as it is now (as writePresetFile
// does, under the same rules): the file is read again under the lock, the
// change applied to what it holds, presets another running copy of the
// program added meanwhile included, and its comments kept. With no file
// there, `mine` (this copy's whole list, the change applied) is written.
// `saved` gets the presets the file holds afterwards.
bool savePresetChange(const std::string& path, const PresetChange& change, const std::vector<Preset>& mine,
                      PresetTable& saved, std::string& error);

// True for a name made of nothing but white space, or of nothing at all.
bool isBlankPresetName(const std::string& name);

// Why a name typed for a new preset cannot be stored, or "" when it can.
// Blank names and duplicates are the caller's to check.
std::string presetNameProblem(const std::string& name);

} // namespace obrelle
