// Live input's commands: Freeze, the input device and the live buffer's
// length, and what the menus offer while the source is live or frozen.
#include "app/Ids.h"
#include "app/LiveViewPanel.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "engine/LiveSource.h"

namespace obrelle {

namespace {

// The menu offers exactly the lengths the settings file accepts.
constexpr bool menuOffersTheSettingsLengths()
{
    if (std::size(ids::kLiveBufferItems) != std::size(kLiveBufferSeconds))
        return false;
    for (std::size_t i = 0; i < std::size(kLiveBufferSeconds); ++i)
        if (ids::kLiveBufferItems[i].seconds != kLiveBufferSeconds[i])
            return false;
    return true;
}
static_assert(menuOffersTheSettingsLengths());

} // namespace

bool MurkwellWindow::isFrozen() const
{
    return isLive() && live->freeze.load(std::memory_order_relaxed);
}

void MurkwellWindow::toggleFreeze()
{
    if (!isLive())
        return;
    live->freeze.store(!live->freeze.load(std::memory_order_relaxed), std::memory_order_relaxed);
    showLiveState();
    if (liveView)
        liveView->update();
}

void MurkwellWindow::showLiveState()
{
    if (!menuBar)
        return;
    menuBar->Enable(ids::freeze, isLive());
    menuBar->SetLabel(ids::freeze, isFrozen() ? _("Unfreeze") : _("Freeze"));
    menuBar->Enable(ids::saveFrozenSound, isFrozen());
}

void MurkwellWindow::onLiveInput(wxCommandEvent& event)
{
    startLiveInput();
    event.Skip();
}

void MurkwellWindow::onFreeze(wxCommandEvent& event)
{
    toggleFreeze();
    event.Skip();
}

void MurkwellWindow::onSaveFrozenSound(wxCommandEvent& event)
{
    saveFrozenSound();
    event.Skip();
}

namespace {

// What a change of the live input's settings does to a frozen buffer: nothing.
const char* const kFrozenStays =
    "The frozen sound stays as it is; the new setting takes effect at the next Live Input.";

} // namespace

void MurkwellWindow::onInputDevice(wxCommandEvent& event)
{
    const int id = event.GetId();
    const std::size_t index = static_cast<std::size_t>(id - ids::inputDeviceFirst);
    const std::string chosen =
        id == ids::inputDeviceDefault || index >= inputMenuKeys.size() ? std::string() : inputMenuKeys[index];
    if (chosen == inputDeviceKey)
        return;
    inputDeviceKey = chosen;
    saveSettings();
    if (isFrozen())
        showMessage(kFrozenStays);
    else if (isLive())
        startLiveInput();
}

void MurkwellWindow::onLiveBufferLength(wxCommandEvent& event)
{
    for (const auto& length : ids::kLiveBufferItems) {
        if (length.id != event.GetId() || length.seconds == liveBufferSeconds)
            continue;
        liveBufferSeconds = length.seconds;
        saveSettings();
        if (isFrozen())
            showMessage(kFrozenStays);
        else if (isLive())
            startLiveInput();
    }
}

} // namespace obrelle
