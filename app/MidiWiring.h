// MIDI learn on the main window: the "Learn MIDI Controller" and "Forget MIDI
// Controller" menus of the sliders, number fields and limiter light, and a
// GUI timer that takes what the MIDI thread handed over and applies it as the
// controls themselves do.
#pragma once

#include "midi/Bindings.h"
#include "midi/Inbox.h"
#include "midi/Learn.h"
#include "midi/MidiInput.h"
#include "midi/MidiParser.h"

#include <wx/menu.h>
#include <wx/timer.h>

#include <memory>
#include <string>

namespace obrelle {

class MurkwellWindow;

class MidiWiring : private wxTimer, private midi::Sink {
public:
    // Ids of the two menu items.
    enum : int { learnItem = 10210, forgetItem = 10211 };

    // Reads the saved assignments, opens the MIDI input and adds the menus.
    explicit MidiWiring(MurkwellWindow& window);
    ~MidiWiring() override;

    // The menu a right click on `control` shows: Forget, naming the
    // controller, only with one, or while one is awaited.
    std::unique_ptr<wxMenu> menuFor(midi::Control control) const;
    // What the menu's items do.
    void learn(midi::Control control);
    void forget(midi::Control control);

    // Takes and applies what arrived (the timer calls it).
    void poll();

    const midi::Learn& state() const { return learn_; }
    const midi::Inbox& inbox() const { return inbox_; }
    // What the inputs deliver into (a test may deliver as they do).
    midi::Inbox& inbox() { return inbox_; }
    const midi::MidiInput& input() const { return *input_; }
    const std::string& path() const { return path_; }
    // Timer polls that have run, for tests.
    uint64_t polls() const { return polls_; }

private:
    void Notify() override { poll(); }
    void moveControl(midi::Control control, int32_t value) override;
    void setLimiter(bool on) override;
    void choosePreset(int program) override;
    void showMenu(midi::Control control, const wxPoint& screenPosition);
    // Saves the assignment of `control`, which this copy just changed.
    void save(midi::Control control);
    // JACK's process thread: what arrived on the client's midi_in.
    static void fromJack(void* self, const unsigned char* bytes, std::size_t size) noexcept;

    MurkwellWindow& window_;
    midi::Inbox inbox_;
    midi::Learn learn_{inbox_};
    std::string path_;
    uint64_t polls_ = 0;
    midi::MidiParser jackParser_;  // used on JACK's process thread only
    // Last: closed first, so no message arrives for an inbox that is gone.
    std::unique_ptr<midi::MidiInput> input_;
};

} // namespace obrelle
