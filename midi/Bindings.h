// Which MIDI controller drives which control of the window, and the file that
// keeps those assignments between runs. Standard library only; GUI thread.
#pragma once

#include "controls/ControlTable.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrelle::midi {

// The controls a controller can be assigned to: the eight parameters and the
// limiter light, by the names the control table gives them. A parameter's
// slider and number field are one control.
using obrelle::Control;
using obrelle::controlFromKey;
using obrelle::controlKey;
using obrelle::kAllControls;
using obrelle::kControlCount;

// A control-change source: MIDI channel 0..15 and controller number 0..127.
struct Source {
    int channel = 0;
    int controller = 0;
    int index() const { return channel * 128 + controller; }
    static Source fromIndex(int index) { return Source{index / 128, index % 128}; }
    bool operator==(const Source& other) const { return channel == other.channel && controller == other.controller; }
};
constexpr int kSourceCount = 16 * 128;

// A controller's 0..127 onto a control's 0..100, rounded to the nearest: both
// ends reach the ends, and the middle value 64 gives 50.
int32_t controlValue(int midiValue);
// The limiter light is a switch: on from 64 up, off below, as MIDI's own
// switch controllers are read.
inline bool limiterOn(int midiValue) { return midiValue >= 64; }

// No control has a controller.
inline constexpr std::array<int16_t, kControlCount> kUnbound = [] {
    std::array<int16_t, kControlCount> none{};
    for (int16_t& s : none)
        s = -1;
    return none;
}();

// One controller drives at most one control and a control answers at most
// one controller: assigning either again moves it.
class BindingTable {
public:
    void bind(Control control, Source source);
    // True if the control had a controller.
    bool forget(Control control);
    std::optional<Source> sourceOf(Control control) const;
    std::optional<Control> controlOf(Source source) const;
    bool empty() const;
    bool operator==(const BindingTable& other) const { return sources_ == other.sources_; }

private:
    std::array<int16_t, kControlCount> sources_ = kUnbound;
};

// "midi-controllers" in the user's configuration folder (userConfigFolder),
// beside the settings file: $XDG_CONFIG_HOME/obrelle/midi-controllers.
std::string bindingsPath();

// What reading gave: the assignments that could be used, and one line per
// line of the file that could not.
struct BindingsRead {
    BindingTable table;
    std::vector<std::string> problems;
};

// Lines "control=channel/controller", channel 1..16 as devices show it.
std::string serializeBindings(const BindingTable& table);
BindingsRead parseBindings(const std::string& text);
// A missing file is an empty table and no problem. The file is opened
// without blocking and read only when it is a regular file; anything else is
// one problem that says why.
BindingsRead readBindings(const std::string& path);
// Replaces the file whole (replaceFile: written beside, flushed and renamed
// into place), creating the folder if needed; on failure the old file stays and `error` says why.
bool writeBindings(const std::string& path, const BindingTable& table, std::string& error);
// Saves this copy's change to one control: its controller in `mine` (or none)
// goes into the file as it is now (locked, read again and replaced, see
// updateFile), and the other controls keep what the file holds, which
// another running copy of the program may have written meanwhile. A missing
// file, or one that cannot be read, is replaced with `mine` whole. `saved`
// gets what the file holds afterwards.
bool saveBinding(const std::string& path, const BindingTable& mine, Control control, BindingTable& saved,
                 std::string& error);

} // namespace obrelle::midi
