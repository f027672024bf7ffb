/*
 * Ties the inbox's learn capture to the control waiting for it, and hands drained values and
 * program changes to the Sink.
 */
#include "midi/Learn.h"

namespace obrelle::midi {

void Learn::learn(Control control)
{
    learning_ = control;
    inbox_.armLearn();
}

void Learn::cancel()
{
    learning_.reset();
    inbox_.cancelLearn();
}

bool Learn::forget(Control control)
{
    if (learning_ == control)
        cancel();
    return table_.forget(control);
}

bool Learn::poll(Sink& sink)
{
    bool assigned = false;
    Source learned;
    // Binding before draining lets the learning message's own value, whose bit is still pending,
    // move the control in this same poll.
    if (inbox_.takeLearned(learned) && learning_) {
        table_.bind(*learning_, learned);
        learning_.reset();
        assigned = true;
    }
    int moves = 0;
    inbox_.drainControls([&](Source source, int value) {
        const auto control = table_.controlOf(source);
        // Controllers with no control are drained and dropped, and they do not count toward
        // largestPoll_.
        if (!control)
            return;
        ++moves;
        if (*control == Control::Limiter)
            sink.setLimiter(limiterOn(value));
        else
            sink.moveControl(*control, controlValue(value));
    });
    if (moves > largestPoll_)
        largestPoll_ = moves;
    const int program = inbox_.takeProgram();
    if (program >= 0)
        sink.choosePreset(program);
    return assigned;
}

} // namespace obrelle::midi
