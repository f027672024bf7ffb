#include "app/MidiWiring.h"

#include "app/ControlPanel.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "display/HotSpots.h"
#include "engine/stream/JackOutput.h"

#include <wx/choice.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

namespace obrelle {

namespace {

// Often enough that a knob feels immediate, seldom enough to cost nothing.
constexpr int kPollMilliseconds = 15;

} // namespace

MidiWiring::MidiWiring(MurkwellWindow& window) : window_(window), path_(midi::bindingsPath())
{
    if (!path_.empty()) {
        midi::BindingsRead read = midi::readBindings(path_);
        learn_.bindings() = read.table;
        if (!read.problems.empty()) {
            wxString text = _("Some MIDI controller assignments could not be used and were dropped:");
            for (const std::string& problem : read.problems)
                text += "\n" + wxString::FromUTF8(problem);
            showMessage(text);
        }
    }
    for (const Parameter& p : kParameters) {
        const Control control = p.control;
        for (wxWindow* w : {static_cast<wxWindow*>(window_.controls().slider(control)),
                            static_cast<wxWindow*>(window_.controls().field(control))}) {
            if (w)
                w->Bind(wxEVT_CONTEXT_MENU,
                        [this, control](wxContextMenuEvent& event) { showMenu(control, event.GetPosition()); });
        }
    }
    // The limiter light is painted on the window itself: its menu where its
    // hot spot is, and the window's own handling everywhere else.
    window_.Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& event) {
        const wxPoint at = window_.ScreenToClient(event.GetPosition());
        if (event.GetPosition() != wxDefaultPosition && hotSpotAt(at.x, at.y) == HotSpot::limiter)
            showMenu(midi::Control::Limiter, event.GetPosition());
        else
            event.Skip();
    });
    input_ = std::make_unique<midi::MidiInput>(inbox_);
    jackOutput().setMidiReceiver(&MidiWiring::fromJack, this);
    Start(kPollMilliseconds);
}

MidiWiring::~MidiWiring()
{
    Stop();
    jackOutput().removeMidiReceiver(this);
    input_.reset();
}

void MidiWiring::fromJack(void* self, const unsigned char* bytes, std::size_t size) noexcept
{
    auto& me = *static_cast<MidiWiring*>(self);
    me.jackParser_.feed(bytes, size, me.inbox_);
}

std::unique_ptr<wxMenu> MidiWiring::menuFor(midi::Control control) const
{
    auto menu = std::make_unique<wxMenu>();
    menu->Append(learnItem, _("Learn MIDI Controller"));
    // Forget names the controller it would forget, channels counted 1..16
    // as devices show them; it also ends a wait for a controller that has
    // not come.
    const std::optional<midi::Source> source = learn_.bindings().sourceOf(control);
    if (source)
        menu->Append(forgetItem, wxString::Format(_("Forget MIDI Controller (CC %d, channel %d)"), source->controller,
                                                  source->channel + 1));
    else
        menu->Append(forgetItem, _("Forget MIDI Controller"));
    menu->Enable(forgetItem, source.has_value() || learn_.learning() == control);
    return menu;
}

void MidiWiring::showMenu(midi::Control control, const wxPoint& screenPosition)
{
    const std::unique_ptr<wxMenu> menu = menuFor(control);
    const wxPoint at =
        screenPosition == wxDefaultPosition ? wxDefaultPosition : window_.ScreenToClient(screenPosition);
    const int chosen = window_.GetPopupMenuSelectionFromUser(*menu, at);
    if (chosen == learnItem)
        learn(control);
    else if (chosen == forgetItem)
        forget(control);
}

void MidiWiring::learn(midi::Control control)
{
    learn_.learn(control);
}

void MidiWiring::forget(midi::Control control)
{
    if (learn_.forget(control))
        save(control);
}

void MidiWiring::poll()
{
    ++polls_;
    const std::optional<midi::Control> waiting = learn_.learning();
    if (learn_.poll(*this) && waiting)
        save(*waiting);
}

void MidiWiring::save(midi::Control control)
{
    if (path_.empty())
        return;
    // Only this control's assignment goes into the file; what another copy
    // of the program assigned meanwhile is kept, and taken on here too.
    std::string error;
    midi::BindingTable saved;
    if (midi::saveBinding(path_, learn_.bindings(), control, saved, error))
        learn_.bindings() = saved;
    else
        showMessage(_("The MIDI controller assignments could not be saved: ") + wxString::FromUTF8(error));
}

// As the user moving the slider: the value, the field and the engine follow.
void MidiWiring::moveControl(midi::Control control, int32_t value)
{
    if (isParameter(control))
        window_.controls().moveAsUser(control, value);
}

// As a click on the light, and only when it changes: a knob sends many values
// on the same side of the middle.
void MidiWiring::setLimiter(bool on)
{
    if (window_.engineState().limiterOn != on)
        window_.toggleLimiter();
}

// As a choice in the preset list: program 0 is the first preset.
void MidiWiring::choosePreset(int program)
{
    wxChoice* choice = window_.presetControl();
    const wxArrayString& names = window_.presetNameList();
    if (!choice || program < 0 || static_cast<std::size_t>(program) >= names.size())
        return;
    choice->SetSelection(program);
    window_.applyPreset(names[static_cast<std::size_t>(program)]);
}

} // namespace obrelle
