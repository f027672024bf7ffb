// Where the program and the user's files are: the user's home, Obrelle's
// folders under the XDG base folders, and the running program's own folder.
// Standard library and POSIX only.
#pragma once

#include <string>

namespace obrelle {

// How the home folder is found: $HOME when it is an absolute path, otherwise
// (orPasswordDatabase) the one the password database gives for this user.
enum class HomeLookup { environmentOnly, orPasswordDatabase };

// The user's home folder; empty when none is known.
std::string homeFolder(HomeLookup lookup);

// Obrelle's configuration folder: $XDG_CONFIG_HOME/obrelle, or
// ~/.config/obrelle when that is unset or not an absolute path, the home
// taken from $HOME alone. Empty when neither can be found. The settings and
// the MIDI assignments live there.
std::string userConfigFolder();

// Obrelle's data folder: $XDG_DATA_HOME/obrelle, or ~/.local/share/obrelle
// when that is unset or not an absolute path. Empty when no home folder is
// known. The user's copy of the presets lives there.
std::string userDataFolder();

// The folder that holds the running program's file, with any links it was
// started through resolved (the kernel's /proc/self/exe); empty when that
// cannot be read.
std::string runningProgramFolder();

} // namespace obrelle
