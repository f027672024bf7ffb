// The eight parameter controls of the window: a slider for each, and a number
// field beside each one but Start and End, laid over the face where the
// control table places them. The panel holds the one copy of the values and
// moves controls and engine together, whoever asks: the user's hand, a
// preset, a MIDI controller.
#pragma once

#include "controls/ControlTable.h"

#include <wx/event.h>

#include <array>
#include <cstdint>

class wxSlider;
class wxTextCtrl;
class wxWindow;

namespace obrelle {

struct EngineState;

class ControlPanel {
public:
    ControlPanel(wxWindow& window, EngineState& engine);
    ControlPanel(const ControlPanel&) = delete;
    ControlPanel& operator=(const ControlPanel&) = delete;

    // Creates the controls as children of the window, showing the values
    // held now, and binds their notifications.
    void build();

    // An apply operation: the engine field from `value`, and with
    // updateControls the slider (and field) moved to it; the value copy is
    // the caller's to store.
    void apply(Control control, int32_t value, bool updateControls);
    // As the user moving the slider: the copy, the field, the slider and the
    // engine all follow.
    void moveAsUser(Control control, int32_t value);
    // Stores all eight copies and applies them, moving the controls, as a
    // preset does.
    void setValues(const ControlValues& values);
    const ControlValues& values() const { return values_; }
    int32_t value(Control control) const { return values_.*parameter(control).value; }

    wxSlider* slider(Control control) const { return sliders_[index(control)]; }
    // Null for Start and End.
    wxTextCtrl* field(Control control) const { return fields_[index(control)]; }

    // Notifications: a slider moved (its new position), Enter in a field (its
    // whole text read as strtol reads it, held to 0..100, the text left as
    // typed), and a field's text changed (passed on, without effect).
    void onSlider(Control control, wxCommandEvent& event);
    void onEnter(Control control, wxCommandEvent& event);
    static void onTextChanged(wxCommandEvent& event);

    // The same, by each control's own handler name.
    void onStartSlider(wxCommandEvent& event) { onSlider(Control::Start, event); }
    void onEndSlider(wxCommandEvent& event) { onSlider(Control::End, event); }
    void onGrainRateSlider(wxCommandEvent& event) { onSlider(Control::GrainRate, event); }
    void onGrainSizeSlider(wxCommandEvent& event) { onSlider(Control::GrainSize, event); }
    void onBufferRateSlider(wxCommandEvent& event) { onSlider(Control::BufferRate, event); }
    void onScanRateSlider(wxCommandEvent& event) { onSlider(Control::ScanRate, event); }
    void onJitterSlider(wxCommandEvent& event) { onSlider(Control::Jitter, event); }
    void onAmpLevelSlider(wxCommandEvent& event) { onSlider(Control::AmpLevel, event); }
    void onGrainRateEnter(wxCommandEvent& event) { onEnter(Control::GrainRate, event); }
    void onGrainSizeEnter(wxCommandEvent& event) { onEnter(Control::GrainSize, event); }
    void onBufferRateEnter(wxCommandEvent& event) { onEnter(Control::BufferRate, event); }
    void onScanRateEnter(wxCommandEvent& event) { onEnter(Control::ScanRate, event); }
    void onJitterEnter(wxCommandEvent& event) { onEnter(Control::Jitter, event); }
    void onAmpLevelEnter(wxCommandEvent& event) { onEnter(Control::AmpLevel, event); }

private:
    static std::size_t index(Control control) { return static_cast<std::size_t>(control); }

    wxWindow& window_;
    EngineState& engine_;
    ControlValues values_;
    std::array<wxSlider*, kParameterCount> sliders_{};
    std::array<wxTextCtrl*, kParameterCount> fields_{};
};

} // namespace obrelle
