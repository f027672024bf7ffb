/*
 * Keeps the MIDI assignments as one slot per control, holding a source index
 * (channel*128+controller) or -1, and moves them to and from a small text file. parseBindings
 * keeps every valid line and names every bad one. serializeBindings writes them back with the
 * channel counted from 1. saveBinding reads the file again under updateFile and changes only one
 * control, so assignments written meanwhile by another copy stay.
 */
#include "midi/Bindings.h"

#include "system/Lines.h"
#include "system/SharedFile.h"
#include "system/UserFolders.h"

#include <sstream>

namespace obrelle::midi {

namespace {

// Shared by readBindings and saveBinding's update, so both refuse the same oversized files.
constexpr std::size_t kLargestFile = 64 * 1024;

// Whole numbers of at most three digits, nothing else.
bool parseSmall(const std::string& text, int& value)
{
    // Three digits cap the value at 999, so it cannot overflow, and callers check the real range;
    // "007" gives 7.
    if (text.empty() || text.size() > 3)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

int32_t controlValue(int midiValue)
{
    if (midiValue <= 0)
        return 0;
    if (midiValue >= 127)
        return 100;
    // Adding 63, about half of 127, rounds to the nearest: 64 gives 6463/127, which truncates to
    // 50, and 1 gives 163/127 = 1.
    return (midiValue * 100 + 63) / 127;
}

void BindingTable::bind(Control control, Source source)
{
    // Unbinds any control that already had this source, so each source stays on at most one
    // control; controlOf relies on that when it returns the first match.
    for (auto& s : sources_)
        if (s == source.index())
            s = -1;
    sources_[static_cast<std::size_t>(control)] = static_cast<int16_t>(source.index());
}

bool BindingTable::forget(Control control)
{
    auto& s = sources_[static_cast<std::size_t>(control)];
    const bool had = s >= 0;
    s = -1;
    return had;
}

std::optional<Source> BindingTable::sourceOf(Control control) const
{
    const int s = sources_[static_cast<std::size_t>(control)];
    if (s < 0)
        return std::nullopt;
    return Source::fromIndex(s);
}

std::optional<Control> BindingTable::controlOf(Source source) const
{
    for (Control c : kAllControls)
        if (sources_[static_cast<std::size_t>(c)] == source.index())
            return c;
    return std::nullopt;
}

bool BindingTable::empty() const
{
    for (int16_t s : sources_)
        if (s >= 0)
            return false;
    return true;
}

std::string bindingsPath()
{
    const std::string folder = userConfigFolder();
    // With no configuration folder the path is empty rather than a bare file name.
    return folder.empty() ? folder : folder + "/midi-controllers";
}

std::string serializeBindings(const BindingTable& table)
{
    std::ostringstream out;
    out << "# Obrelle's MIDI controllers: control=channel/controller, rewritten by the program.\n";
    for (Control c : kAllControls)
        if (auto s = table.sourceOf(c))
            out << controlKey(c) << "=" << s->channel + 1 << "/" << s->controller << "\n";
    return out.str();
}

BindingsRead parseBindings(const std::string& text)
{
    BindingsRead result;
    forEachEntryLine(text, [&](int lineNumber, const std::string& line) {
        const auto equals = line.find('=');
        // The slash is sought only after the equals sign, so a slash in the key is never taken as
        // the separator.
        const auto slash = line.find('/', equals == std::string::npos ? 0 : equals);
        int channel = 0;
        int controller = 0;
        std::optional<Control> control;
        if (equals != std::string::npos && slash != std::string::npos)
            control = controlFromKey(line.substr(0, equals));
        // When either sign is missing, control stays empty and this test stops at !control before
        // any substr sees npos; a bad line is reported and skipped, and the lines around it still
        // count.
        if (!control || !parseSmall(line.substr(equals + 1, slash - equals - 1), channel)
            || !parseSmall(line.substr(slash + 1), controller) || channel < 1 || channel > 16 || controller > 127) {
            result.problems.push_back("line " + std::to_string(lineNumber) + ": \"" + line + "\"");
            return;
        }
        // A later line wins, as assigning again in the program would.
        result.table.bind(*control, Source{channel - 1, controller});
    });
    return result;
}

BindingsRead readBindings(const std::string& path)
{
    // An assignments file is tiny; more than this is not ours.
    const FileRead file = readRegularFile(path, kLargestFile);
    if (file.read())
        return parseBindings(file.bytes);
    BindingsRead none;
    if (!file.missing())
        none.problems.push_back("the file " + path + " could not be read (" + file.reason + ")");
    return none;
}

bool writeBindings(const std::string& path, const BindingTable& table, std::string& error)
{
    return replaceFile(path, serializeBindings(table), error);
}

bool saveBinding(const std::string& path, const BindingTable& mine, Control control, BindingTable& saved,
                 std::string& error)
{
    FileUpdateRules rules;
    rules.makeFolder = true;
    rules.largest = kLargestFile;
    BindingTable merged;
    const bool ok = updateFile(
        path, rules,
        [&](const FileRead& now, std::string& content, std::string&) {
            // merged starts as mine, and that is what is written when the file was missing or
            // unreadable.
            merged = mine;
            if (now.read()) {
                // A readable file is the base, with its unparseable lines dropped, and only
                // `control` takes this copy's value.
                merged = parseBindings(now.bytes).table;
                if (const auto source = mine.sourceOf(control))
                    merged.bind(control, *source);
                else
                    merged.forget(control);
            }
            content = serializeBindings(merged);
            return MergeResult::write;
        },
        error);
    // saved is left as it was when the update fails.
    if (ok)
        saved = merged;
    return ok;
}

} // namespace obrelle::midi
