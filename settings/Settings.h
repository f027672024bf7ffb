// The user's settings kept between runs: output bit depth, frames per buffer,
// output device, the live input's device and buffer length, the folders
// the two file dialogs last showed, and OSC control's. A plain
// key=value text file in the user's configuration folder. Standard library
// only; GUI thread.
#pragma once

#include "system/SharedFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace obrelle {

struct Settings {
    int32_t bitDepth = 2;         // the bit-depth codes: 2 = 16-bit, 3 = 24-bit
    int32_t framesPerBuffer = 64;  // 1, 2, 4, ... 1024
    std::string outputDevice;      // "host API / device name"; empty: the default device
    std::string browseFolder;      // absolute, or empty
    std::string recordFolder;      // absolute, or empty
    std::string inputDevice;       // "host API / device name"; empty: the default input
    int32_t liveBufferSeconds = 10;  // one of kLiveBufferSeconds
    bool oscOn = false;              // OSC control listening
    int32_t oscPort = 7770;          // 1..65535
    std::string oscAddress = "127.0.0.1";  // the address listened on: the loopback one unless the user opts in
    std::string oscSenders = "10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16";  // who may send, off the loopback

    bool operator==(const Settings& other) const;
};

// What reading gave: the settings, every value that could not be used set
// back to its default, and one line per such value for the user.
struct SettingsRead {
    Settings settings;
    std::vector<std::string> problems;
    // Why a file that is there could not be read at all (no permission, a
    // folder or a named pipe in its place, ...); empty when it was read or
    // is missing. The settings are then the defaults.
    std::string unreadable;
    // What is there is no file at all (a folder, a named pipe, a device): it
    // is never replaced.
    bool notAFile = false;
};

// The settings one at a time, as bits: which of them a save writes.
enum SettingKey : unsigned {
    kBitDepthSetting = 1u << 0,
    kFramesSetting = 1u << 1,
    kDeviceSetting = 1u << 2,
    kBrowseFolderSetting = 1u << 3,
    kRecordFolderSetting = 1u << 4,
    kInputDeviceSetting = 1u << 5,
    kLiveBufferSetting = 1u << 6,
    kOscOnSetting = 1u << 7,
    kOscPortSetting = 1u << 8,
    kOscAddressSetting = 1u << 9,
    kOscSendersSetting = 1u << 10,
    kAllSettings = (1u << 11) - 1,
};

// The lengths the live input's rolling buffer may have, in seconds.
inline constexpr int32_t kLiveBufferSeconds[] = {5, 10, 20, 30, 60};

// The keys whose values differ between `a` and `b`.
unsigned changedSettings(const Settings& a, const Settings& b);

// `onto` with the values of `keys` taken from `from`.
Settings withSettings(Settings onto, const Settings& from, unsigned keys);

// "settings" in the user's configuration folder (userConfigFolder):
// $XDG_CONFIG_HOME/obrelle/settings, or ~/.config/obrelle/settings when that
// is unset or not absolute. Empty when neither can be found.
std::string settingsPath();

// A missing file gives the defaults and no problem. Unknown keys are skipped
// quietly (a later version may write more). The file is opened without
// blocking and read only when it is a regular file (readRegularFile).
SettingsRead readSettings(const std::string& path);
SettingsRead parseSettings(const std::string& text);

std::string serializeSettings(const Settings& settings);

// Replaces the file with `settings` whole (replaceFile), creating the folder
// if needed. On failure the old file stays as it was and `error` says why.
bool writeSettings(const std::string& path, const Settings& settings, std::string& error);

// Saves this copy's change: the values of `keys` from `mine` go into the file
// as it is now (updateFile: locked, read again, replaced), and every other
// key keeps what the file holds, which another running copy of the program
// may have written meanwhile. A missing file, or one that cannot be read, is
// replaced with `mine` whole.
bool saveSettingsChange(const std::string& path, const Settings& mine, unsigned keys, std::string& error);

} // namespace obrelle
