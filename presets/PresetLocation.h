// Where presets.dat is kept: beside the program while the program's folder
// is writable and no package owns it (a build, an install in the user's own
// prefix or in /usr/local), otherwise in the user's data folder, so that a
// system-wide install keeps each user's presets where that user may write
// them, and a package's removal never takes them away (root's included).
#pragma once

#include "system/UserFolders.h"

#include <string>

namespace obrelle {

struct PresetLocation {
    std::string file;     // the file read at start and written after each change
    std::string shipped;  // the file that comes with the program, beside it
    bool userCopy() const { return file != shipped; }
};

// The presets shipped with the program lie in its own folder,
// runningProgramFolder() (system/UserFolders.h).

// The user's data folder for Obrelle (userDataFolder): $XDG_DATA_HOME/obrelle,
// or ~/.local/share/obrelle when that is unset or not an absolute path.
// Empty when no home folder is known.
std::string userPresetFolder();

// True when `folder` lies in the folders a package manager owns: under
// `systemPrefix` (/usr), but not under its local/ (/usr/local, the
// administrator's own installs). What is there goes with the package.
bool packageOwnsFolder(const std::string& folder, const std::string& systemPrefix = "/usr");

// The location for a program in `programDir`.
PresetLocation presetLocation(const std::string& programDir, const std::string& systemPrefix = "/usr");

// For a user's copy: makes its folder and, the first time, copies the shipped
// file into it unchanged (through updateFile, so that a copy cut short never
// counts as the user's file and a copy of the program seeding it at the same
// time finds it there). Nothing to do beside the program. False, with the
// reason, when the folder or the copy cannot be made.
bool seedPresetFile(const PresetLocation& location, std::string& error);

// The file to read: the user's copy once it exists, otherwise the shipped one.
std::string presetFileToRead(const PresetLocation& location);

} // namespace obrelle
