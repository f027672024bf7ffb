/*
 * Reads, checks, writes and merges the key=value settings file. parseSettings takes each line
 * forEachEntryLine hands it, splits it at the first '=', and sets the matching field only when the
 * value passes its check, recording a problem line otherwise. serializeSettings writes every field
 * under these same keys, in a fixed order that parseSettings reads back. changedSettings and
 * withSettings work as a pair over the SettingKey bits: saveSettingsChange rereads the file under
 * updateFile and lays only this copy's chosen keys over what it finds.
 */
#include "settings/Settings.h"

#include "system/Lines.h"
#include "system/UserFolders.h"

#include <cstdlib>
#include <sstream>

namespace obrelle {

namespace {

// The keys as the file spells them; a renamed key would make existing files' values fall through
// as unknown and be skipped.
constexpr const char* kBitDepthKey = "bit-depth";
constexpr const char* kFramesKey = "frames-per-buffer";
constexpr const char* kDeviceKey = "output-device";
constexpr const char* kBrowseKey = "browse-folder";
constexpr const char* kRecordKey = "record-folder";
constexpr const char* kInputKey = "input-device";
constexpr const char* kLiveBufferKey = "live-buffer-seconds";
constexpr const char* kOscOnKey = "osc";
constexpr const char* kOscPortKey = "osc-port";
constexpr const char* kOscAddressKey = "osc-address";
constexpr const char* kOscSendersKey = "osc-senders";

// Only a length listed in kLiveBufferSeconds passes, so 15 is rejected.
bool isLiveBufferLength(long seconds)
{
    for (const int32_t length : kLiveBufferSeconds)
        if (seconds == length)
            return true;
    return false;
}

// Takes one to six ASCII digits and nothing else, so no sign or space; six digits cap the value at
// 999999, keeping strtol far from overflow and the int32_t casts below exact. Leading zeros pass:
// "0064" gives 64.
bool parseWhole(const std::string& text, long& value)
{
    if (text.empty() || text.size() > 6)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// The size doubles 1, 2, 4, ... 1024, so only powers of two up to 1024 pass; 0 and 96 fail.
bool isBufferSize(long frames)
{
    for (long size = 1; size <= 1024; size *= 2)
        if (frames == size)
            return true;
    return false;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

// A field added to Settings must be compared here too, as in changedSettings, withSettings and
// serializeSettings.
bool Settings::operator==(const Settings& other) const
{
    return bitDepth == other.bitDepth && framesPerBuffer == other.framesPerBuffer
        && outputDevice == other.outputDevice && browseFolder == other.browseFolder
        && recordFolder == other.recordFolder && inputDevice == other.inputDevice
        && liveBufferSeconds == other.liveBufferSeconds && oscOn == other.oscOn && oscPort == other.oscPort
        && oscAddress == other.oscAddress && oscSenders == other.oscSenders;
}

std::string settingsPath()
{
    const std::string folder = userConfigFolder();
    // With no folder the path stays empty rather than becoming "/settings" at the root.
    return folder.empty() ? folder : folder + "/settings";
}

SettingsRead parseSettings(const std::string& text)
{
    SettingsRead result;
    Settings& s = result.settings;
    // Every branch assigns, so when a key appears twice the later line decides.
    forEachEntryLine(text, [&](int lineNumber, const std::string& line) {
        const auto equals = line.find('=');
        // A line with no '=' or holding a NUL byte is reported by its number and skipped.
        if (equals == std::string::npos || line.find('\0') != std::string::npos) {
            result.problems.push_back("line " + std::to_string(lineNumber) + " is not a setting");
            return;
        }
        // Split at the first '=', so a value may hold '=' itself; nothing is trimmed, so
        // "bit-depth = 16" has the key "bit-depth " and is skipped as unknown.
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        long number = 0;
        // Stored as the bit-depth codes: "16" gives 2, "24" gives 3.
        if (key == kBitDepthKey) {
            if (value == "16")
                s.bitDepth = 2;
            else if (value == "24")
                s.bitDepth = 3;
            else {
                // A bad value resets the field to its default even when an earlier line had set a
                // good one.
                s.bitDepth = Settings{}.bitDepth;
                result.problems.push_back("bit depth " + quoted(value) + " (now 16-bit)");
            }
        } else if (key == kFramesKey) {
            if (parseWhole(value, number) && isBufferSize(number))
                s.framesPerBuffer = static_cast<int32_t>(number);
            else {
                s.framesPerBuffer = Settings{}.framesPerBuffer;
                result.problems.push_back("buffer size " + quoted(value) + " (now 64 samples)");
            }
        } else if (key == kDeviceKey) {
            s.outputDevice = value;
        } else if (key == kInputKey) {
            s.inputDevice = value;
        } else if (key == kLiveBufferKey) {
            if (parseWhole(value, number) && isLiveBufferLength(number))
                s.liveBufferSeconds = static_cast<int32_t>(number);
            else {
                s.liveBufferSeconds = Settings{}.liveBufferSeconds;
                result.problems.push_back("live buffer length " + quoted(value) + " (now 10 seconds)");
            }
        } else if (key == kOscOnKey) {
            // Unlike the keys above, a bad OSC value leaves the field as it was: the default, or
            // an earlier line's value.
            if (value == "on" || value == "off")
                s.oscOn = value == "on";
            else
                result.problems.push_back("OSC control " + quoted(value) + " (now off)");
        } else if (key == kOscPortKey) {
            if (parseWhole(value, number) && number >= 1 && number <= 65535)
                s.oscPort = static_cast<int32_t>(number);
            else
                result.problems.push_back("OSC port " + quoted(value) + " (now 7770)");
        } else if (key == kOscAddressKey) {
            // An empty address falls back to the default rather than staying empty.
            s.oscAddress = value.empty() ? Settings{}.oscAddress : value;
        } else if (key == kOscSendersKey) {
            s.oscSenders = value;
        } else if (key == kBrowseKey || key == kRecordKey) {
            std::string& folder = key == kBrowseKey ? s.browseFolder : s.recordFolder;
            // Only an absolute path or an empty value is kept; "music/takes" becomes empty and is
            // reported.
            folder = value.empty() || value[0] == '/' ? value : std::string();
            if (!value.empty() && value[0] != '/')
                result.problems.push_back("folder " + quoted(value) + " (not a full path)");
        }
    });
    return result;
}

SettingsRead readSettings(const std::string& path)
{
    // A settings file is small; a huge one is not ours.
    const FileRead file = readRegularFile(path, std::size_t{1} << 20);
    if (file.read())
        return parseSettings(file.bytes);
    SettingsRead result;
    // Missing is the first run, not a fault.
    if (!file.missing()) {
        result.unreadable = file.reason;
        result.notAFile = file.notAFile;
    }
    return result;
}

// Each differing field sets its bit; when only the port differs the result is kOscPortSetting,
// 256.
unsigned changedSettings(const Settings& a, const Settings& b)
{
    unsigned keys = 0;
    keys |= a.bitDepth != b.bitDepth ? kBitDepthSetting : 0u;
    keys |= a.framesPerBuffer != b.framesPerBuffer ? kFramesSetting : 0u;
    keys |= a.outputDevice != b.outputDevice ? kDeviceSetting : 0u;
    keys |= a.browseFolder != b.browseFolder ? kBrowseFolderSetting : 0u;
    keys |= a.recordFolder != b.recordFolder ? kRecordFolderSetting : 0u;
    keys |= a.inputDevice != b.inputDevice ? kInputDeviceSetting : 0u;
    keys |= a.liveBufferSeconds != b.liveBufferSeconds ? kLiveBufferSetting : 0u;
    keys |= a.oscOn != b.oscOn ? kOscOnSetting : 0u;
    keys |= a.oscPort != b.oscPort ? kOscPortSetting : 0u;
    keys |= a.oscAddress != b.oscAddress ? kOscAddressSetting : 0u;
    keys |= a.oscSenders != b.oscSenders ? kOscSendersSetting : 0u;
    return keys;
}

// `onto` is a copy, so the caller's value is untouched; keys 0 returns it as given, kAllSettings
// returns a copy of `from`.
Settings withSettings(Settings onto, const Settings& from, unsigned keys)
{
    if (keys & kBitDepthSetting)
        onto.bitDepth = from.bitDepth;
    if (keys & kFramesSetting)
        onto.framesPerBuffer = from.framesPerBuffer;
    if (keys & kDeviceSetting)
        onto.outputDevice = from.outputDevice;
    if (keys & kBrowseFolderSetting)
        onto.browseFolder = from.browseFolder;
    if (keys & kRecordFolderSetting)
        onto.recordFolder = from.recordFolder;
    if (keys & kInputDeviceSetting)
        onto.inputDevice = from.inputDevice;
    if (keys & kLiveBufferSetting)
        onto.liveBufferSeconds = from.liveBufferSeconds;
    if (keys & kOscOnSetting)
        onto.oscOn = from.oscOn;
    if (keys & kOscPortSetting)
        onto.oscPort = from.oscPort;
    if (keys & kOscAddressSetting)
        onto.oscAddress = from.oscAddress;
    if (keys & kOscSendersSetting)
        onto.oscSenders = from.oscSenders;
    return onto;
}

std::string serializeSettings(const Settings& s)
{
    std::ostringstream out;
    // Values are written as parseSettings reads them back: bit depth 3 gives "24", any other code
    // "16".
    out << "# Obrelle's settings, rewritten when one changes in the program.\n"
        << kBitDepthKey << "=" << (s.bitDepth == 3 ? "24" : "16") << "\n"
        << kFramesKey << "=" << s.framesPerBuffer << "\n"
        << kDeviceKey << "=" << s.outputDevice << "\n"
        << kBrowseKey << "=" << s.browseFolder << "\n"
        << kRecordKey << "=" << s.recordFolder << "\n"
        << kInputKey << "=" << s.inputDevice << "\n"
        << kLiveBufferKey << "=" << s.liveBufferSeconds << "\n"
        << kOscOnKey << "=" << (s.oscOn ? "on" : "off") << "\n"
        << kOscPortKey << "=" << s.oscPort << "\n"
        << kOscAddressKey << "=" << s.oscAddress << "\n"
        << kOscSendersKey << "=" << s.oscSenders << "\n";
    return out.str();
}

bool writeSettings(const std::string& path, const Settings& settings, std::string& error)
{
    // Replaces the file whole, so keys another running copy saved meanwhile are overwritten.
    return replaceFile(path, serializeSettings(settings), error);
}

bool saveSettingsChange(const std::string& path, const Settings& mine, unsigned keys, std::string& error)
{
    FileUpdateRules rules;
    rules.makeFolder = true;
    // The same 1 MiB limit readSettings puts on the file.
    rules.largest = std::size_t{1} << 20;
    return updateFile(
        path, rules,
        [&](const FileRead& now, std::string& content, std::string&) {
            // When the current file reads, its settings (bad values already defaulted) take this
            // copy's keys; otherwise `mine` goes in whole. Keys this version does not know are not
            // carried over, since serializing writes only its own, and the file is rewritten even
            // when nothing differs.
            content = serializeSettings(now.read() ? withSettings(parseSettings(now.bytes).settings, mine, keys) : mine);
            return MergeResult::write;
        },
        error);
}

} // namespace obrelle
