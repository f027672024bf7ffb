/*
 * Holds each item's latest value and the subscriber list that the header's throttle reads; set
 * only records a value and marks it known, leaving the decision to send to due.
 */
#include "osc/Feedback.h"

#include "osc/Protocol.h"

namespace obrelle::osc {

std::string itemAddress(Item item)
{
    const auto i = static_cast<std::size_t>(item);
    // Items below kControlCount are controls, since Item::Playing starts at kControlCount; the
    // window's items fall through to the switch.
    if (i < kControlCount)
        return controlAddress(static_cast<Control>(i));
    switch (item) {
    case Item::Playing: return std::string(kPlayingAddress);
    case Item::Recording: return std::string(kRecordingAddress);
    case Item::Preset: return std::string(kPresetAddress);
    case Item::Clip: return std::string(kClipAddress);
    case Item::Sound: return std::string(kSoundAddress);
    case Item::Freeze: return std::string(kFreezeAddress);
    }
    return {};
}

bool Feedback::subscribe(const Endpoint& who)
{
    // A sender already listed counts as subscribed, so repeated subscriptions never fill the list.
    for (std::size_t i = 0; i < subscriberCount_; ++i)
        if (subscribers_[i] == who)
            return true;
    if (subscriberCount_ == kMostSubscribers)
        return false;
    subscribers_[subscriberCount_++] = who;
    return true;
}

bool Feedback::unsubscribe(const Endpoint& who)
{
    for (std::size_t i = 0; i < subscriberCount_; ++i)
        if (subscribers_[i] == who) {
            // The last subscriber moves into the gap, so order is not kept: removing A from A, B,
            // C leaves C, B.
            subscribers_[i] = subscribers_[--subscriberCount_];
            return true;
        }
    return false;
}

void Feedback::set(Item item, int32_t number)
{
    Slot& s = slots_[static_cast<std::size_t>(item)];
    s.now.isText = false;
    s.now.number = number;
    s.known = true;
}

void Feedback::set(Item item, std::string_view text)
{
    Slot& s = slots_[static_cast<std::size_t>(item)];
    s.now.isText = true;
    // An unchanged text is not copied again.
    if (s.now.text != text)
        s.now.text.assign(text);
    s.known = true;
}

} // namespace obrelle::osc
