// Where presets.dat is kept: beside the program while the program's folder
// is writable (a build, an install in the user's own prefix), otherwise in
// the user's data folder, so that a system-wide install keeps each user's
// presets where that user may write them.
#pragma once

#include <string>

namespace obrelle {

struct PresetLocation {
    std::string file;     // the file read at start and written after each change
    std::string shipped;  // the file that comes with the program, beside it
    bool userCopy() const { return file != shipped; }
};

// The folder that holds the running program's file, with any links it was
// started through resolved (the kernel's /proc/self/exe); empty when that
// cannot be read. The presets shipped with the program lie there.
std::string runningProgramFolder();

// The user's data folder for Obrelle: $XDG_DATA_HOME/obrelle, or
// ~/.local/share/obrelle when that is unset or not an absolute path.
// Empty when no home folder is known.
std::string userPresetFolder();

// The location for a program in `programDir`.
PresetLocation presetLocation(const std::string& programDir);

// For a user's copy: makes its folder and, the first time, copies the shipped
// file into it unchanged (through a temporary file, so that a copy cut short
// never counts as the user's file). Nothing to do beside the program. False,
// with the reason, when the folder or the copy cannot be made.
bool seedPresetFile(const PresetLocation& location, std::string& error);

// The file to read: the user's copy once it exists, otherwise the shipped one.
std::string presetFileToRead(const PresetLocation& location);

} // namespace obrelle
