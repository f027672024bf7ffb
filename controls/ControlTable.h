// The eight sound parameters, each named once: what it is called in every
// file, command line and message, where it sits in a preset line, which
// member of ControlValues holds it, which engine setter applies it, and where
// its controls sit on the face. Everything that lists the parameters (the
// window's controls, presets, MIDI, the renderer's options) walks this table.
// Standard library only.
#pragma once

#include "app/Ids.h"
#include "engine/EngineState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace obrelle {

// What a controller, a preset or a remote can set: the eight parameters in
// table order, then the limiter light.
enum class Control : uint8_t { Start, End, GrainRate, GrainSize, BufferRate, ScanRate, Jitter, AmpLevel, Limiter };
constexpr std::size_t kParameterCount = static_cast<std::size_t>(Control::Limiter);
constexpr std::size_t kControlCount = kParameterCount + 1;

// Where a parameter's controls sit on the 750 x 550 face: a slider of the
// given width whose 24-pixel row starts at (x, y), and, for a parameter with a
// number field, the field's x (0: none) on the same row. The light panes are
// the right-hand column's.
struct FacePlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int fieldX = 0;
    bool lightPane = false;
};

struct Parameter {
    Control control;
    std::string_view key;         // "grain-rate": the MIDI file's key, the renderer's --grain-rate
    std::string_view column;      // "GrainRate": its heading in the preset file
    std::string_view summary;     // what it does, in a line of help
    std::size_t presetField;      // its field in a preset line; the name is field 0
    int32_t ControlValues::*value;
    void (*apply)(EngineState&, int32_t);
    int sliderId;
    int textId;                   // 0: no number field
    FacePlace place;
};

// clang-format off
inline constexpr std::array<Parameter, kParameterCount> kParameters = {{
    {Control::Start, "start", "Start", "where the scan starts, percent of the sound", 1,
     &ControlValues::start, &applyStart, ids::startSlider, 0, {112, 299, 525, 0, false}},
    {Control::End, "end", "End", "where the scan turns back", 2,
     &ControlValues::end, &applyEnd, ids::endSlider, 0, {112, 323, 525, 0, false}},
    {Control::GrainRate, "grain-rate", "GrainRate", "how often grains start", 3,
     &ControlValues::grainRate, &applyGrainRate, ids::grainRateSlider, ids::grainRateText, {55, 377, 275, 340, false}},
    {Control::GrainSize, "grain-size", "GrainSize", "how long grains last, hundredths of a second", 4,
     &ControlValues::grainSize, &applyGrainSize, ids::grainSizeSlider, ids::grainSizeText, {380, 377, 275, 665, true}},
    {Control::BufferRate, "buffer-rate", "BufferRate", "how fast grains read the sound", 5,
     &ControlValues::bufferRate, &applyBufferRate, ids::bufferRateSlider, ids::bufferRateText, {55, 421, 275, 340, false}},
    {Control::ScanRate, "scan-rate", "ScanRate", "how fast the scan moves", 6,
     &ControlValues::scanRate, &applyScanRate, ids::scanRateSlider, ids::scanRateText, {380, 421, 275, 665, true}},
    {Control::Jitter, "jitter", "Jitter", "random read offsets", 7,
     &ControlValues::jitter, &applyJitter, ids::jitterSlider, ids::jitterText, {55, 465, 275, 340, false}},
    {Control::AmpLevel, "amp-level", "AmpLevel", "output gain", 8,
     &ControlValues::ampLevel, &applyAmpLevel, ids::ampLevelSlider, ids::ampLevelText, {380, 465, 275, 665, true}},
}};
// clang-format on

// The limiter's own names, beside the parameters'.
constexpr std::string_view kLimiterKey = "limiter";
constexpr std::string_view kLimiterColumn = "Limiter";
constexpr std::size_t kLimiterPresetField = 9;

constexpr const Parameter& parameter(Control control)
{
    return kParameters[static_cast<std::size_t>(control)];
}

constexpr bool isParameter(Control control)
{
    return static_cast<std::size_t>(control) < kParameterCount;
}

// Every control, the limiter last.
constexpr std::array<Control, kControlCount> allControls()
{
    std::array<Control, kControlCount> all{};
    for (std::size_t i = 0; i < kControlCount; ++i)
        all[i] = static_cast<Control>(i);
    return all;
}
inline constexpr std::array<Control, kControlCount> kAllControls = allControls();

constexpr std::string_view controlKey(Control control)
{
    return isParameter(control) ? parameter(control).key : kLimiterKey;
}

constexpr std::optional<Control> controlFromKey(std::string_view key)
{
    for (Control c : kAllControls)
        if (controlKey(c) == key)
            return c;
    return std::nullopt;
}

// The most fields a preset line has: the name, every parameter and the limiter.
constexpr std::size_t presetFieldCount()
{
    std::size_t last = kLimiterPresetField;
    for (const Parameter& p : kParameters)
        last = p.presetField > last ? p.presetField : last;
    return last + 1;
}

// Every value at zero: a preset line's numbers before its fields are read.
constexpr ControlValues zeroControlValues()
{
    ControlValues v;
    for (const Parameter& p : kParameters)
        v.*p.value = 0;
    return v;
}

inline bool operator==(const ControlValues& a, const ControlValues& b)
{
    for (const Parameter& p : kParameters)
        if (a.*p.value != b.*p.value)
            return false;
    return true;
}

inline bool operator!=(const ControlValues& a, const ControlValues& b)
{
    return !(a == b);
}

// The table holds each control once, in enum order, and a preset line's
// fields are each used once.
constexpr bool tableIsWellFormed()
{
    for (std::size_t i = 0; i < kParameterCount; ++i) {
        if (static_cast<std::size_t>(kParameters[i].control) != i || kParameters[i].presetField == 0 ||
            kParameters[i].presetField == kLimiterPresetField)
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kParameters[j].presetField == kParameters[i].presetField || kParameters[j].key == kParameters[i].key)
                return false;
    }
    return true;
}
static_assert(tableIsWellFormed(), "each parameter once, in enum order, each in a preset field of its own");

} // namespace obrelle
