// Reading, writing and checking presets.dat, byte for byte.
#include "presets/PresetFile.h"

#include "system/Lines.h"
#include "system/SharedFile.h"

#include <cerrno>
#include <limits>

#include <sys/stat.h>

namespace obrelle {
namespace {

// "//Name|Start|End|...|Limiter": the columns' headings, in field order.
const std::string kHeader = [] {
    std::string header = "//Name";
    for (std::size_t field = 1; field < presetFieldCount(); ++field) {
        header += '|';
        if (field == kLimiterPresetField)
            header += kLimiterColumn;
        for (const Parameter& p : kParameters)
            if (p.presetField == field)
                header += p.column;
    }
    return header;
}();
const char* const kLineEnd = "\r\n";

// A preset line's fields; any after them are ignored.
constexpr std::size_t kFields = presetFieldCount();

// Fields between "|" characters, left to right, up to the tenth. A field is
// only taken while something other than "|" is left, except that a non-empty
// line always has a first field: so trailing bars give no empty last field, a
// line of bars only gives one empty field, and an empty line gives none.
// Stopping at the tenth keeps a line of endless bars from costing time that
// grows with its square.
std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string::size_type pos = 0;
    while (fields.size() < kFields
           && (line.find_first_not_of('|', pos) != std::string::npos || (pos == 0 && !line.empty()))) {
        const std::string::size_type bar = line.find('|', pos);
        if (bar == std::string::npos) {
            fields.push_back(line.substr(pos));
            break;
        }
        fields.push_back(line.substr(pos, bar - pos));
        pos = bar + 1;
    }
    return fields;
}

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtol base 10 in the C locale, then held to the 32-bit range.
int32_t readNumber(const std::string& field)
{
    std::string::size_type i = 0;
    while (i < field.size() && isCSpace(field[i]))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    // The magnitude stops growing at 2^31, the first value out of range either way.
    const int64_t cap = int64_t{1} << 31;
    int64_t magnitude = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (field[i] - '0');
        if (magnitude > cap)
            magnitude = cap;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

bool equalsTrueIgnoringCase(const std::string& field)
{
    static const char kTrue[] = "true";
    if (field.size() != 4)
        return false;
    for (std::string::size_type i = 0; i < 4; ++i) {
        const char c = field[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kTrue[i])
            return false;
    }
    return true;
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF. The toolkit refuses anything else as UTF-8.
bool isValidUtf8(const std::string& text)
{
    std::string::size_type i = 0;
    while (i < text.size()) {
        const auto byte = [&](std::string::size_type at) { return static_cast<unsigned char>(text[at]); };
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

// Names are UTF-8 in memory and in files this program writes. A name that is
// not valid UTF-8 comes from a file written by hand or by an older version in
// Latin-1, where every byte is the character of the same number.
std::string nameAsUtf8(const std::string& bytes)
{
    if (isValidUtf8(bytes))
        return bytes;
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

bool isBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\v\f") == std::string::npos;
}

bool isComment(const std::string& line)
{
    return line.compare(0, 2, "//") == 0;
}

// A preset line as a record; false for lines that hold no preset (comments
// and blank lines).
bool readPresetLine(const std::string& line, Preset& preset)
{
    if (isComment(line) || isBlank(line))
        return false;
    const std::vector<std::string> fields = splitFields(line);
    preset = Preset();
    preset.name = nameAsUtf8(fields[0]);
    for (const Parameter& p : kParameters)
        if (p.presetField < fields.size())
            preset.values.*p.value = readNumber(fields[p.presetField]);
    if (fields.size() > kLimiterPresetField)
        preset.limiter = equalsTrueIgnoringCase(fields[kLimiterPresetField]);
    return true;
}

// The file's lines: a line ends at CR LF, LF or a lone CR, and a byte-order
// mark at the very start is not part of the first line.
constexpr LineRules kPresetLines{true, true};

void appendPresetLine(const Preset& p, std::string& out)
{
    out += p.name;
    for (std::size_t field = 1; field < kFields; ++field) {
        out += '|';
        if (field == kLimiterPresetField)
            out += p.limiter ? "true" : "false";
        for (const Parameter& parameter : kParameters)
            if (parameter.presetField == field)
                out += std::to_string(p.values.*parameter.value);
    }
    out += kLineEnd;
}

// The presets of `table` as the file lists them.
PresetTable tableOf(std::vector<Preset> presets)
{
    PresetTable table;
    table.presets = std::move(presets);
    for (const Preset& p : table.presets)
        table.names.push_back(p.name);
    return table;
}

FileUpdateRules presetFileRules()
{
    FileUpdateRules rules;
    rules.keepReadOnly = true;
    return rules;
}

// A save never writes blind over a file that is there but cannot be read.
bool refuseUnread(const FileRead& now, const std::string& path, std::string& error)
{
    if (now.read() || now.missing())
        return false;
    error = "cannot read " + path + ": " + now.reason;
    return true;
}

} // namespace

bool operator==(const Preset& a, const Preset& b)
{
    return a.name == b.name && a.values == b.values && a.limiter == b.limiter;
}

bool operator!=(const Preset& a, const Preset& b)
{
    return !(a == b);
}

PresetTable parsePresets(const std::string& bytes)
{
    PresetTable table;
    forEachLine(bytes, kPresetLines, [&](int, const std::string& line) {
        Preset preset;
        if (!readPresetLine(line, preset))
            return;
        table.presets.push_back(preset);
        table.names.push_back(preset.name);
    });
    return table;
}

std::string serializePresets(const std::vector<Preset>& presets, const std::string& previous)
{
    std::string out = kHeader;
    out += kLineEnd;
    // The presets are the old lines with some taken out, some given new
    // values and new ones added at the end: each old preset line whose name
    // is still the next one to write is written where it stood, with the
    // comments around it. Whatever does not
    // line up (a file changed by hand meanwhile) is still written, after the
    // rest: every preset is written once, in order, and every comment stays.
    std::size_t next = 0;
    forEachLine(previous, kPresetLines, [&](int, const std::string& line) {
        Preset old;
        if (isComment(line)) {
            if (line != kHeader) {
                out += line;
                out += kLineEnd;
            }
        } else if (readPresetLine(line, old) && next < presets.size() && presets[next].name == old.name) {
            appendPresetLine(presets[next++], out);
        }
    });
    for (; next < presets.size(); ++next)
        appendPresetLine(presets[next], out);
    return out;
}

std::string presetFilePath(const std::string& programDir)
{
    if (!programDir.empty() && programDir.back() == '/')
        return programDir + "presets.dat";
    return programDir + "/presets.dat";
}

bool readPresetFile(const std::string& path, PresetTable& table, std::string* reason)
{
    const FileRead file = readRegularFile(path);
    if (reason)
        *reason = file.reason;
    if (!file.read())
        return false;
    table = parsePresets(file.bytes);
    return true;
}

bool presetFileMissing(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool writePresetFile(const std::string& path, const std::vector<Preset>& presets, std::string& error)
{
    return updateFile(
        path, presetFileRules(),
        [&](const FileRead& now, std::string& content, std::string& why) {
            if (refuseUnread(now, path, why))
                return MergeResult::fail;
            content = serializePresets(presets, now.bytes);
            return MergeResult::write;
        },
        error);
}

void applyPresetChange(std::vector<Preset>& presets, const PresetChange& change)
{
    const std::string& name = change.preset.name;
    if (change.remove) {
        for (auto it = presets.begin(); it != presets.end(); ++it) {
            if (it->name == name) {
                presets.erase(it);
                break;
            }
        }
        return;
    }
    bool replaced = false;
    for (Preset& p : presets) {
        if (p.name == name) {
            p = change.preset;
            replaced = true;
        }
    }
    if (!replaced)
        presets.push_back(change.preset);
}

bool savePresetChange(const std::string& path, const PresetChange& change, const std::vector<Preset>& mine,
                      PresetTable& saved, std::string& error)
{
    std::vector<Preset> merged;
    const bool ok = updateFile(
        path, presetFileRules(),
        [&](const FileRead& now, std::string& content, std::string& why) {
            if (refuseUnread(now, path, why))
                return MergeResult::fail;
            if (now.missing()) {
                merged = mine;
            } else {
                merged = parsePresets(now.bytes).presets;
                applyPresetChange(merged, change);
            }
            content = serializePresets(merged, now.bytes);
            return MergeResult::write;
        },
        error);
    if (ok)
        saved = tableOf(std::move(merged));
    return ok;
}

bool isBlankPresetName(const std::string& name)
{
    return isBlank(name);
}

std::string presetNameProblem(const std::string& name)
{
    if (name.find('|') != std::string::npos)
        return "A preset name cannot contain the character |.";
    if (name.find_first_of("\r\n") != std::string::npos)
        return "A preset name cannot contain a line break.";
    if (name.compare(0, 2, "//") == 0)
        return "A preset name cannot begin with //.";
    return "";
}

} // namespace obrelle
