#include "settings/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace obrelle {

namespace {

constexpr const char* kBitDepthKey = "bit-depth";
constexpr const char* kFramesKey = "frames-per-buffer";
constexpr const char* kDeviceKey = "output-device";
constexpr const char* kBrowseKey = "browse-folder";
constexpr const char* kRecordKey = "record-folder";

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

bool Settings::operator==(const Settings& other) const
{
    return bitDepth == other.bitDepth && framesPerBuffer == other.framesPerBuffer
        && outputDevice == other.outputDevice && browseFolder == other.browseFolder
        && recordFolder == other.recordFolder;
}

std::string settingsPath()
{
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        base = std::filesystem::path(home) / ".config";
    }
    return (base / "obrelle" / "settings").string();
}

void forEachEntryLine(const std::string& text, const std::function<void(int, const std::string&)>& f)
{
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            f(lineNumber, line);
    }
}

SettingsRead parseSettings(const std::string& text)
{
    SettingsRead result;
    Settings& s = result.settings;
    forEachEntryLine(text, [&](int lineNumber, const std::string& line) {
        const auto equals = line.find('=');
        if (equals == std::string::npos || line.find('\0') != std::string::npos) {
            result.problems.push_back("line " + std::to_string(lineNumber) + " is not a setting");
            return;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        long number = 0;
        if (key == kBitDepthKey) {
            if (value == "16")
                s.bitDepth = 2;
            else if (value == "24")
                s.bitDepth = 3;
            else {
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
        } else if (key == kBrowseKey || key == kRecordKey) {
            std::string& folder = key == kBrowseKey ? s.browseFolder : s.recordFolder;
            folder = value.empty() || value[0] == '/' ? value : std::string();
            if (!value.empty() && value[0] != '/')
                result.problems.push_back("folder " + quoted(value) + " (not a full path)");
        }
    });
    return result;
}

SettingsRead readSettings(const std::string& path)
{
    SettingsRead result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Missing is the first run, not a fault; anything else is worth saying.
    if (fd < 0 && errno == ENOENT)
        return result;
    std::string text;
    bool ok = fd >= 0;
    char buffer[4096];
    // A settings file is small; a huge one is not ours.
    while (ok && text.size() < (1u << 20)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        result.problems.push_back("the settings file " + path + " could not be read");
        return result;
    }
    return parseSettings(text);
}

std::string serializeSettings(const Settings& s)
{
    std::ostringstream out;
    out << "# Obrelle's settings, rewritten when one changes in the program.\n"
        << kBitDepthKey << "=" << (s.bitDepth == 3 ? "24" : "16") << "\n"
        << kFramesKey << "=" << s.framesPerBuffer << "\n"
        << kDeviceKey << "=" << s.outputDevice << "\n"
        << kBrowseKey << "=" << s.browseFolder << "\n"
        << kRecordKey << "=" << s.recordFolder << "\n";
    return out.str();
}

bool writeSettings(const std::string& path, const Settings& settings, std::string& error)
{
    return replaceFile(path, serializeSettings(settings), error);
}

bool replaceFile(const std::string& path, const std::string& content, std::string& error)
{
    error.clear();
    const std::filesystem::path target(path);
    const std::filesystem::path dir = target.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    // Callers pass errno straight in, before anything else can change it.
    auto fail = [&](const char* what, int errorNumber) {
        error = std::string(what) + " " + temp + ": " + std::strerror(errorNumber);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write", errno);
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail("cannot flush", errno);
    if (::close(fd) != 0) {
        error = "cannot close " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace obrelle
