/*
 * Works out the user's home, Obrelle's configuration and data folders, and the running program's
 * folder, each as a plain string where empty means unknown. Both XDG folders go through xdgFolder,
 * which takes the variable only when it starts with '/' and otherwise builds on homeFolder; the
 * HomeLookup passed along decides whether the password database may stand in for $HOME.
 */
#include "system/UserFolders.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include <pwd.h>
#include <unistd.h>

namespace obrelle {

namespace {

// $<variable>/obrelle when the variable holds an absolute path, otherwise
// <home>/<underHome>/obrelle; empty without a home.
std::string xdgFolder(const char* variable, const char* underHome, HomeLookup lookup)
{
    std::filesystem::path base;
    const char* set = std::getenv(variable);
    if (set && set[0] == '/') {
        base = set;
    } else {
        const std::string home = homeFolder(lookup);
        if (home.empty())
            return {};
        base = std::filesystem::path(home) / underHome;
    }
    return (base / "obrelle").string();
}

} // namespace

std::string homeFolder(HomeLookup lookup)
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    if (lookup == HomeLookup::environmentOnly)
        return {};
    // getpwuid can return null, and its directory must be absolute too, or the home is unknown.
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir && entry->pw_dir[0] == '/' ? entry->pw_dir : "";
}

std::string userConfigFolder()
{
    // The settings have always looked no further than $HOME.
    return xdgFolder("XDG_CONFIG_HOME", ".config", HomeLookup::environmentOnly);
}

std::string userDataFolder()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share", HomeLookup::orPasswordDatabase);
}

std::string runningProgramFolder()
{
    char path[PATH_MAX];
    // readlink does not end the text with a null, so the returned length bounds the string; -1 or
    // 0 gives an empty folder.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    const std::string exe(path, static_cast<std::size_t>(length));
    const std::size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos)
        return "";
    // A program at the top, such as /prog, has its slash at 0 and gets "/" rather than an empty
    // folder.
    return slash == 0 ? "/" : exe.substr(0, slash);
}

} // namespace obrelle
