// The OSC addresses under /obrelle/: which command each one is, what
// arguments it takes, and the reason a message is refused. The controls'
// addresses are the control table's keys. Standard library only; any thread.
#pragma once

#include "controls/ControlTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace obrelle::osc {

constexpr std::string_view kPrefix = "/obrelle/";
constexpr std::string_view kErrorAddress = "/obrelle/error";

enum class Command : uint8_t {
    SetControl,     // a parameter (0..100) or the limiter (0/1)
    StartGrains,
    StopGrains,
    Record,         // text: the file's full path
    StopRecording,
    Preset,         // text: a name, or index: 0 is the first preset
    Load,           // text: the sound's full path
    Freeze,         // value: 0/1
    Subscribe,      // port: 0 for the sender's own
    Unsubscribe,
    State,
};

// One argument as it arrived: its OSC type tag and its value.
struct Arg {
    char type = 0;
    int64_t whole = 0;      // i, h
    double real = 0;        // f, d
    std::string_view text;  // s, S
};

struct Request {
    Command command = Command::State;
    Control control = Control::Start;
    int32_t value = 0;  // SetControl, Freeze
    int32_t index = -1; // Preset by index
    int32_t port = 0;   // Subscribe, Unsubscribe
    std::string text;   // Record, Load, Preset by name
};

struct Parsed {
    enum Outcome : uint8_t { accepted, ignored, refused } outcome = refused;
    Request request;
    std::string reason;  // when refused
};

// Reads one message. A trigger (start-grains, ...) takes no argument or one
// number; 0, a button's release, is ignored.
Parsed parse(std::string_view address, const Arg* args, std::size_t count);

// The address of a control: "/obrelle/" and its key.
std::string controlAddress(Control control);

// What Obrelle reports besides the controls, on addresses of their own.
constexpr std::string_view kPlayingAddress = "/obrelle/playing";
constexpr std::string_view kRecordingAddress = "/obrelle/recording";
constexpr std::string_view kClipAddress = "/obrelle/clip";
constexpr std::string_view kSoundAddress = "/obrelle/sound";
constexpr std::string_view kPresetAddress = "/obrelle/preset";
constexpr std::string_view kFreezeAddress = "/obrelle/freeze";

// The reasons the window gives when it cannot do what was asked.
namespace reason {
std::string noSuchPreset(std::string_view name);
std::string noPresetAt(int32_t index, std::size_t count);
std::string notLive();
std::string nothingPlaying();
std::string fileExists(std::string_view path);
std::string tooManySubscribers(std::size_t most);
std::string busy();
} // namespace reason

} // namespace obrelle::osc
