// Where the user's folders are found: the XDG variables when they hold
// absolute paths, the home folder otherwise, and the running program's own.
#include "system/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace obrelle {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string passwordHome()
{
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir && entry->pw_dir[0] == '/' ? entry->pw_dir : "";
}

TEST(UserFolders, XdgVariablesWhenAbsoluteOtherwiseTheHomeFolder)
{
    const std::optional<std::string> none;
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string config;
        std::string data;
    };
    const std::string system = passwordHome();
    const Case cases[] = {
        {"/cfg", "/home/me", "/cfg/obrelle", "/cfg/obrelle"},
        {"/cfg/", "/home/me", "/cfg/obrelle", "/cfg/obrelle"},
        {"relative", "/home/me", "/home/me/.config/obrelle", "/home/me/.local/share/obrelle"},
        {"", "/home/me", "/home/me/.config/obrelle", "/home/me/.local/share/obrelle"},
        {none, "/home/me", "/home/me/.config/obrelle", "/home/me/.local/share/obrelle"},
        {"/cfg", none, "/cfg/obrelle", "/cfg/obrelle"},
        // No usable $HOME: the configuration folder is not looked for
        // elsewhere, the data folder is the password database's home's.
        {none, "home/me", "", system.empty() ? "" : system + "/.local/share/obrelle"},
        {none, none, "", system.empty() ? "" : system + "/.local/share/obrelle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
        const ScopedVariable home("HOME", c.home);
        {
            const ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg);
            EXPECT_EQ(userConfigFolder(), c.config);
        }
        const ScopedVariable xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(userDataFolder(), c.data);
    }
}

} // namespace
} // namespace obrelle
