// The user's settings kept between runs: output bit depth, frames per buffer,
// output device and the folders the two file dialogs last showed. A plain
// key=value text file in the user's configuration folder. Standard library
// only; GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace obrelle {

struct Settings {
    int32_t bitDepth = 2;         // the bit-depth codes: 2 = 16-bit, 3 = 24-bit
    int32_t framesPerBuffer = 64;  // 1, 2, 4, ... 1024
    std::string outputDevice;      // "host API / device name"; empty: the default device
    std::string browseFolder;      // absolute, or empty
    std::string recordFolder;      // absolute, or empty

    bool operator==(const Settings& other) const;
};

// What reading gave: the settings, every value that could not be used set
// back to its default, and one line per such value for the user.
struct SettingsRead {
    Settings settings;
    std::vector<std::string> problems;
};

// $XDG_CONFIG_HOME/obrelle/settings, or ~/.config/obrelle/settings when that
// is unset or not absolute. Empty when neither can be found.
std::string settingsPath();

// A missing file gives the defaults and no problem. Unknown keys are skipped
// quietly (a later version may write more).
SettingsRead readSettings(const std::string& path);
SettingsRead parseSettings(const std::string& text);

// Calls f(lineNumber, line) for each line of a key=value file's `text` that
// is neither blank nor a comment ("#..."), a line end's "\r" taken off.
void forEachEntryLine(const std::string& text, const std::function<void(int, const std::string&)>& f);

std::string serializeSettings(const Settings& settings);

// Writes a temporary file beside `path`, flushes it to disk and renames it
// into place, creating the folder if needed. On failure the old file stays as
// it was and `error` says why.
bool writeSettings(const std::string& path, const Settings& settings, std::string& error);

// Replaces the file at `path` with `content` whole or not at all: written
// beside it, flushed to disk and renamed into place, its folder made first.
// On failure says why in `error` and leaves the old file as it was.
bool replaceFile(const std::string& path, const std::string& content, std::string& error);

} // namespace obrelle
