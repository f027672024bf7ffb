// MIDI learn on the GUI thread: the assignments, the control waiting for a
// controller, and turning what the inbox holds into control moves. No toolkit
// here; the window is reached through a Sink.
#pragma once

#include "midi/Bindings.h"
#include "midi/Inbox.h"

#include <optional>

namespace obrelle::midi {

// What the window does with what arrived.
class Sink {
public:
    virtual ~Sink() = default;
    // A parameter moves to `value` (0..100), as its slider would.
    virtual void moveControl(Control control, int32_t value) = 0;
    virtual void setLimiter(bool on) = 0;
    // Program change `program` (0..127): the preset at that place in the list.
    virtual void choosePreset(int program) = 0;
};

class Learn {
public:
    explicit Learn(Inbox& inbox) : inbox_(inbox) {}

    BindingTable& bindings() { return table_; }
    const BindingTable& bindings() const { return table_; }

    // The next control change is assigned to `control` (replacing an earlier
    // wait for another control).
    void learn(Control control);
    void cancel();
    std::optional<Control> learning() const { return learning_; }
    // True if the control had a controller.
    bool forget(Control control);

    // Takes what the inbox holds: a learned controller first (so its value
    // moves the control at once), then every moved controller's latest value,
    // then a program change. Returns true when an assignment was made, for
    // the caller to save.
    bool poll(Sink& sink);

    // For the flood test: the most control moves one poll ever made.
    int largestPoll() const { return largestPoll_; }

private:
    Inbox& inbox_;
    BindingTable table_;
    std::optional<Control> learning_;
    int largestPoll_ = 0;
};

} // namespace obrelle::midi
