#include "presets/PresetLocation.h"

#include "presets/PresetFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrelle {

namespace {

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir && entry->pw_dir[0] == '/' ? entry->pw_dir : "";
}

// mkdir -p; folders it makes are the user's alone, as data folders should be.
bool makeFolders(const std::string& folder, std::string& error)
{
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
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "\"" + folder + "\" is not a folder";
        return false;
    }
    return true;
}

} // namespace

std::string runningProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    const std::string exe(path, static_cast<std::size_t>(length));
    const std::size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string userPresetFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/obrelle";
    const std::string home = homeFolder();
    return home.empty() ? "" : home + "/.local/share/obrelle";
}

PresetLocation presetLocation(const std::string& programDir)
{
    PresetLocation location;
    location.shipped = presetFilePath(programDir);
    location.file = location.shipped;
    if (access(programDir.c_str(), W_OK) != 0) {
        const std::string folder = userPresetFolder();
        if (!folder.empty())
            location.file = presetFilePath(folder);
    }
    return location;
}

bool seedPresetFile(const PresetLocation& location, std::string& error)
{
    if (!location.userCopy())
        return true;
    if (!makeFolders(std::filesystem::path(location.file).parent_path().string(), error))
        return false;
    if (!presetFileMissing(location.file) || presetFileMissing(location.shipped))
        return true;
    std::ifstream in(location.shipped, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) {
        error = "cannot read \"" + location.shipped + "\"";
        return false;
    }
    const std::string partial = location.file + ".part" + std::to_string(getpid());
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << bytes.str();
        out.flush();
        if (!out) {
            out.close();
            std::remove(partial.c_str());
            error = "cannot write \"" + partial + "\"";
            return false;
        }
    }
    if (std::rename(partial.c_str(), location.file.c_str()) != 0) {
        error = "cannot create \"" + location.file + "\": " + std::strerror(errno);
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

std::string presetFileToRead(const PresetLocation& location)
{
    return presetFileMissing(location.file) ? location.shipped : location.file;
}

} // namespace obrelle
