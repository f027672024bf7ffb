// The window's side of the parameter controls: the waveform picture, the
// control panel and the preset list created over the face, and the apply
// operations by the names the rest of the program calls them.
#include "app/ControlPanel.h"
#include "app/Ids.h"
#include "app/MurkwellWindow.h"
#include "presets/PresetChoice.h"

#include <algorithm>

namespace obrelle {

namespace {

const wxColour kPanel(245, 247, 230);
const wxRect kWaveformRect(125, 98, 500, 200);

} // namespace

void MurkwellWindow::buildControls()
{
    waveformView = new wxStaticBitmap(this, ids::waveformView, cloudBitmap, kWaveformRect.GetPosition(),
                                      kWaveformRect.GetSize(), 0, "staticBitmap");
    controlPanel = std::make_unique<ControlPanel>(*this, engine);
    controlPanel->build();

    presetChoice = new wxChoice(this, ids::presetChoice, wxPoint(20, 525), wxSize(150, -1), presetNames);
    presetChoice->SetBackgroundColour(kPanel);
    setUpPresetChoice(presetChoice);
    // Keep the list inside the window: its default height may not fit below 525.
    const int choiceHeight = presetChoice->GetSize().GetHeight();
    presetChoice->Move(20, std::min(525, 550 - choiceHeight));
}

void MurkwellWindow::applyStart(int32_t value, bool updateControls)
{
    controlPanel->apply(Control::Start, value, updateControls);
}

void MurkwellWindow::applyEnd(int32_t value, bool updateControls)
{
    controlPanel->apply(Control::End, value, updateControls);
}

void MurkwellWindow::applyGrainRate(int32_t value, bool updateControls)
{
    controlPanel->apply(Control::GrainRate, value, updateControls);
}

void MurkwellWindow::applyGrainSize(int32_t value, bool updateControls)
{
    controlPanel->apply(Control::GrainSize, value, updateControls);
}

void MurkwellWindow::applyBufferRate(int32_t value, bool updateControls)
{
    controlPanel->apply(Control::BufferRate, value, updateControls);
}

void MurkwellWindow::applyScanRate(int32_t value, bool updateControls)
{
    controlPanel->apply(Control::ScanRate, value, updateControls);
}

void MurkwellWindow::applyJitter(int32_t value, bool updateControls)
{
    controlPanel->apply(Control::Jitter, value, updateControls);
}

void MurkwellWindow::applyAmpLevel(int32_t value, bool updateControls)
{
    controlPanel->apply(Control::AmpLevel, value, updateControls);
}

void MurkwellWindow::setControlValues(const ControlValues& values)
{
    controlPanel->setValues(values);
}

ControlValues MurkwellWindow::controlValues() const
{
    return controlPanel->values();
}

} // namespace obrelle
