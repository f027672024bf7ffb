/*
 * Decides where presets.dat lives and prepares a per-user copy of it. presetLocation starts from
 * the file beside the program and moves it to the user's data folder when the program's folder is
 * not writable or a package owns it. seedPresetFile then, for such a user copy, makes the folder
 * chain and copies the shipped bytes in through updateFile, only while the user file is absent and
 * the shipped one exists. Until that copy exists, presetFileToRead keeps pointing at the shipped
 * file.
 */
#include "presets/PresetLocation.h"

#include "system/SharedFile.h"
#include "presets/PresetFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace obrelle {

namespace {

// mkdir -p; folders it makes are the user's alone, as data folders should be.
bool makeFolders(const std::string& folder, std::string& error)
{
    // The path is rebuilt one part at a time from the root, so "/home/u/.local" makes "/home",
    // then "/home/u", then "/home/u/.local"; empty parts from "//" are skipped, and EEXIST on a
    // part already there is accepted.
    std::string path;
    std::stringstream parts(folder);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty())
            continue;
        path += "/" + part;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create \"" + path + "\": " + std::strerror(errno);
            return false;
        }
    }
    // mkdir reports EEXIST for any existing entry, so this check is what catches a plain file
    // standing where the folder should be.
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "\"" + folder + "\" is not a folder";
        return false;
    }
    return true;
}

} // namespace

std::string userPresetFolder()
{
    return userDataFolder();
}

bool packageOwnsFolder(const std::string& folder, const std::string& systemPrefix)
{
    auto within = [&](const std::string& prefix) {
        // Only whole parts match: "/usr/lib" lies within "/usr", but "/usrx" does not.
        return folder.compare(0, prefix.size(), prefix) == 0
            && (folder.size() == prefix.size() || folder[prefix.size()] == '/');
    };
    std::string prefix = systemPrefix;
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    // With "/usr": "/usr/bin" gives true, "/usr/local/bin" false, "/opt/x" false.
    return within(prefix) && !within(prefix + "/local");
}

PresetLocation presetLocation(const std::string& programDir, const std::string& systemPrefix)
{
    PresetLocation location;
    location.shipped = presetFilePath(programDir);
    location.file = location.shipped;
    // Root may write a package's folder, but what it writes there goes with
    // the package.
    if (access(programDir.c_str(), W_OK) != 0 || packageOwnsFolder(programDir, systemPrefix)) {
        const std::string folder = userPresetFolder();
        // With no home folder known, the file stays beside the program even when that folder is
        // not writable.
        if (!folder.empty())
            location.file = presetFilePath(folder);
    }
    return location;
}

bool seedPresetFile(const PresetLocation& location, std::string& error)
{
    if (!location.userCopy())
        return true;
    // The folder is made even when nothing gets copied, since writePresetFile needs it to exist.
    if (!makeFolders(std::filesystem::path(location.file).parent_path().string(), error))
        return false;
    // An existing user copy is never overwritten, and with no shipped file there is nothing to
    // copy; both count as success.
    if (!presetFileMissing(location.file) || presetFileMissing(location.shipped))
        return true;
    const FileRead shipped = readRegularFile(location.shipped);
    if (!shipped.read()) {
        error = "cannot read \"" + location.shipped + "\": " + shipped.reason;
        return false;
    }
    FileUpdateRules rules;
    return updateFile(
        location.file, rules,
        [&](const FileRead& now, std::string& content, std::string&) {
            // Another copy of the program made it meanwhile.
            if (!now.missing())
                return MergeResult::leave;
            content = shipped.bytes;
            return MergeResult::write;
        },
        error);
}

std::string presetFileToRead(const PresetLocation& location)
{
    return presetFileMissing(location.file) ? location.shipped : location.file;
}

} // namespace obrelle
