/*
 * Turns one decoded OSC message into a Request or a reason for refusing it. parse strips the
 * /obrelle/ prefix, tries the control table's keys first, then the fixed command names, and hands
 * each to a helper that checks the argument count with one() before the type and the range. An
 * ignored outcome marks a trigger's release, which the server drops without a reply. The reason
 * functions build the sentences the window sends back when an accepted request cannot be carried
 * out.
 */
#include "osc/Protocol.h"

#include <cmath>

namespace obrelle::osc {

namespace {

constexpr std::string_view kNumber = "an int or float 0..100";
constexpr std::string_view kSwitch = "0 or 1";

std::string typeName(char type)
{
    switch (type) {
    case 'i': return "an int";
    case 'h': return "a 64-bit int";
    case 'f': return "a float";
    case 'd': return "a double";
    case 's': case 'S': return "a string";
    case 'T': return "true";
    case 'F': return "false";
    case 'N': return "nil";
    case 'b': return "a blob";
    // Any other tag is named by its character: 'c' gives "type 'c'".
    default: return std::string("type '") + type + "'";
    }
}

bool isNumber(char type)
{
    return type == 'i' || type == 'h' || type == 'f' || type == 'd';
}

double numberOf(const Arg& a)
{
    // The whole types ('i', 'h') are widened to double, so the range checks treat ints and floats
    // alike.
    return a.type == 'f' || a.type == 'd' ? a.real : static_cast<double>(a.whole);
}

std::string shown(double value)
{
    if (std::isnan(value))
        return "nan";
    // Whole values below 1e15 print as integers, 100.0 as "100"; the bound keeps the cast to long
    // long in range.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    std::string text = std::to_string(value);
    // std::to_string gives six decimals, so 150.5 becomes "150.500000" and is trimmed to "150.5";
    // infinity fails the check above and prints as "inf".
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    return text;
}

Parsed refuse(std::string reason)
{
    Parsed p;
    p.outcome = Parsed::refused;
    p.reason = std::move(reason);
    return p;
}

Parsed accept(Request request)
{
    Parsed p;
    p.outcome = Parsed::accepted;
    p.request = std::move(request);
    return p;
}

std::string wrongType(const Arg& a, std::string_view expected)
{
    return "wrong type: " + typeName(a.type) + " where " + std::string(expected) + " was expected";
}

// One argument, exactly.
bool one(std::size_t count, std::string_view expected, Parsed& refused)
{
    if (count == 0) {
        refused = refuse("missing argument: expects " + std::string(expected));
        return false;
    }
    if (count > 1) {
        refused = refuse("too many arguments: expects only " + std::string(expected));
        return false;
    }
    return true;
}

// 0..100, as sent: a float is taken to the nearest whole value.
Parsed level(Control control, const Arg* args, std::size_t count)
{
    Parsed refused;
    if (!one(count, kNumber, refused))
        return refused;
    const Arg& a = args[0];
    if (!isNumber(a.type))
        return refuse(wrongType(a, kNumber));
    const double v = numberOf(a);
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(v >= 0.0 && v <= 100.0))
        return refuse("out of range: " + shown(v) + " is not within 0..100");
    Request r;
    r.command = Command::SetControl;
    r.control = control;
    // std::lround takes halves away from zero: 49.5 becomes 50, and 99.6 becomes 100.
    r.value = static_cast<int32_t>(std::lround(v));
    return accept(r);
}

bool onOff(const Arg* args, std::size_t count, int32_t& on, Parsed& refused)
{
    if (!one(count, kSwitch, refused))
        return false;
    const Arg& a = args[0];
    // The true and false tags are taken before numbers, so T is on and F is off without reading
    // any value.
    if (a.type == 'T' || a.type == 'F') {
        on = a.type == 'T';
        return true;
    }
    if (!isNumber(a.type)) {
        refused = refuse(wrongType(a, kSwitch));
        return false;
    }
    const double v = numberOf(a);
    // Only exactly 0 or 1: 0.5 or 2 is refused rather than rounded.
    if (v != 0.0 && v != 1.0) {
        refused = refuse("out of range: " + shown(v) + " is neither 0 nor 1");
        return false;
    }
    on = v == 1.0 ? 1 : 0;
    return true;
}

// No argument, or one number: 0 is a button let go.
Parsed trigger(Command command, const Arg* args, std::size_t count)
{
    Request r;
    r.command = command;
    // A bare message is a press.
    if (count == 0)
        return accept(r);
    if (count > 1)
        return refuse("too many arguments: expects none, or one number");
    if (!isNumber(args[0].type) && args[0].type != 'T' && args[0].type != 'F')
        return refuse(wrongType(args[0], "no argument or a number"));
    Parsed p = accept(r);
    // F or a numeric 0 is a release: the request is still filled but marked ignored. Any other
    // number, even -1 or 0.5, counts as a press.
    if (args[0].type == 'F' || (args[0].type != 'T' && numberOf(args[0]) == 0.0))
        p.outcome = Parsed::ignored;
    return p;
}

Parsed fullPath(Command command, const Arg* args, std::size_t count)
{
    constexpr std::string_view expected = "a string, the file's full path";
    Parsed refused;
    if (!one(count, expected, refused))
        return refused;
    if (args[0].type != 's' && args[0].type != 'S')
        return refuse(wrongType(args[0], expected));
    // Only the text's form is checked: "" and "tmp/a.wav" are refused, while the file itself is
    // not looked at here.
    if (args[0].text.empty() || args[0].text[0] != '/')
        return refuse("not a full path: \"" + std::string(args[0].text) + "\" must begin with /");
    // "/tmp/" ends in a slash and is refused as a folder.
    if (args[0].text.back() == '/')
        return refuse("not a file: \"" + std::string(args[0].text) + "\" names a folder");
    Request r;
    r.command = command;
    r.text = std::string(args[0].text);
    return accept(r);
}

Parsed preset(const Arg* args, std::size_t count)
{
    constexpr std::string_view expected = "a preset's name or its index (0 is the first)";
    Parsed refused;
    if (!one(count, expected, refused))
        return refused;
    const Arg& a = args[0];
    Request r;
    r.command = Command::Preset;
    if (a.type == 's' || a.type == 'S') {
        if (a.text.empty())
            return refuse("missing argument: the preset's name is empty");
        // By name, index keeps its default of -1.
        r.text = std::string(a.text);
        return accept(r);
    }
    if (!isNumber(a.type))
        return refuse(wrongType(a, expected));
    const double v = numberOf(a);
    // The index must be whole and below one million: 2.5, -1 and NaN are all refused.
    if (!(v >= 0.0 && v < 1e6) || v != std::floor(v))
        return refuse("out of range: " + shown(v) + " is not a preset's index");
    r.index = static_cast<int32_t>(v);
    return accept(r);
}

Parsed subscription(Command command, const Arg* args, std::size_t count)
{
    Request r;
    r.command = command;
    if (count == 0)
        return accept(r);
    constexpr std::string_view expected = "no argument, or a port number 1..65535";
    if (count > 1)
        return refuse("too many arguments: expects " + std::string(expected));
    if (!isNumber(args[0].type))
        return refuse(wrongType(args[0], expected));
    const double v = numberOf(args[0]);
    // 0, 65536 and 80.5 are all refused.
    if (!(v >= 1.0 && v <= 65535.0) || v != std::floor(v))
        return refuse("out of range: " + shown(v) + " is not a port number 1..65535");
    r.port = static_cast<int32_t>(v);
    return accept(r);
}

} // namespace

std::string controlAddress(Control control)
{
    return std::string(kPrefix) + std::string(controlKey(control));
}

Parsed parse(std::string_view address, const Arg* args, std::size_t count)
{
    // substr clips a short address, so "/obr" simply fails the comparison.
    if (address.substr(0, kPrefix.size()) != kPrefix)
        return refuse("unknown address");
    const std::string_view name = address.substr(kPrefix.size());
    // Control keys are tried before the command names, so a key equal to a command name would take
    // that address.
    if (const std::optional<Control> control = controlFromKey(name)) {
        // Parameters take a 0..100 level; any other control is a switch read by onOff.
        if (isParameter(*control))
            return level(*control, args, count);
        Parsed p;
        int32_t on = 0;
        if (!onOff(args, count, on, p))
            return p;
        Request r;
        r.command = Command::SetControl;
        r.control = *control;
        r.value = on;
        return accept(r);
    }
    if (name == "start-grains")
        return trigger(Command::StartGrains, args, count);
    if (name == "stop-grains")
        return trigger(Command::StopGrains, args, count);
    if (name == "stop-recording")
        return trigger(Command::StopRecording, args, count);
    if (name == "state")
        return trigger(Command::State, args, count);
    if (name == "record")
        return fullPath(Command::Record, args, count);
    if (name == "load")
        return fullPath(Command::Load, args, count);
    if (name == "preset")
        return preset(args, count);
    if (name == "subscribe")
        return subscription(Command::Subscribe, args, count);
    if (name == "unsubscribe")
        return subscription(Command::Unsubscribe, args, count);
    if (name == "freeze") {
        Parsed p;
        int32_t on = 0;
        if (!onOff(args, count, on, p))
            return p;
        Request r;
        r.command = Command::Freeze;
        r.value = on;
        return accept(r);
    }
    // Only the addresses Obrelle sends on that no command shares are named here; /obrelle/preset
    // and /obrelle/freeze are commands and were matched above.
    if (address == kPlayingAddress || address == kRecordingAddress || address == kClipAddress ||
        address == kSoundAddress || address == kErrorAddress)
        return refuse("reported by Obrelle only: not a command");
    return refuse("unknown address");
}

namespace reason {

std::string noSuchPreset(std::string_view name)
{
    return "no preset is called \"" + std::string(name) + "\"";
}

std::string noPresetAt(int32_t index, std::size_t count)
{
    // Index 5 with 3 presets gives "out of range: there is no preset 5 (3 presets, the first is
    // 0)".
    return "out of range: there is no preset " + std::to_string(index) + " (" + std::to_string(count) +
           " presets, the first is 0)";
}

std::string notLive()
{
    return "no live input: Freeze holds a live input's buffer (Fissile Materials > Live Input)";
}

std::string nothingPlaying()
{
    return "nothing to record: start the grains first";
}

std::string fileExists(std::string_view path)
{
    return "\"" + std::string(path) + "\" already exists; it is never replaced from OSC: choose another name";
}

std::string tooManySubscribers(std::size_t most)
{
    return "too many subscribers (at most " + std::to_string(most) + ")";
}

std::string busy()
{
    return "busy: too many requests waiting, try again";
}

} // namespace reason

} // namespace obrelle::osc
