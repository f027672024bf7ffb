// What subscribers are told: the latest value of every control and of the
// window's state, and who the subscribers are. A change is sent at once when
// its item was last sent long enough ago, otherwise held and sent, as its
// latest value only, when the item's interval has passed: at most 30 sends a
// second per item, however fast it moves. The time is the caller's, so the
// rate holds by arithmetic alone. Standard library only; GUI thread.
#pragma once

#include "controls/ControlTable.h"
#include "osc/Endpoint.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace obrelle::osc {

// The controls first, in table order, then the window's state.
enum class Item : uint8_t {
    Playing = kControlCount,
    Recording,
    Preset,
    Clip,
    Sound,
    Freeze,
};
constexpr std::size_t kItemCount = static_cast<std::size_t>(Item::Freeze) + 1;

constexpr Item itemOf(Control control)
{
    return static_cast<Item>(control);
}

std::string itemAddress(Item item);

struct Value {
    bool isText = false;
    int32_t number = 0;
    std::string text;

    bool operator==(const Value& o) const
    {
        return isText == o.isText && (isText ? text == o.text : number == o.number);
    }
    bool operator!=(const Value& o) const { return !(*this == o); }
};

class Feedback {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::microseconds(1000000 / 30);
    static constexpr std::size_t kMostSubscribers = 16;

    // True when `who` is (now or already) a subscriber; false when the list is full.
    bool subscribe(const Endpoint& who);
    // True when `who` was one.
    bool unsubscribe(const Endpoint& who);
    std::size_t subscriberCount() const { return subscriberCount_; }
    const Endpoint& subscriber(std::size_t i) const { return subscribers_[i]; }

    void set(Item item, int32_t number);
    void set(Item item, std::string_view text);

    // Calls send(address, value) for each item whose value changed since it
    // was last sent, and whose interval has passed at `now`.
    template <class F> void due(Clock::time_point now, F&& send);
    // Calls send(address, value) for every item set so far.
    template <class F> void everything(F&& send) const;

private:
    struct Slot {
        Value now;
        Value sent;
        bool known = false;
        bool everSent = false;
        Clock::time_point sentAt{};
    };
    std::array<Slot, kItemCount> slots_{};
    std::array<Endpoint, kMostSubscribers> subscribers_{};
    std::size_t subscriberCount_ = 0;
};

template <class F> void Feedback::due(Clock::time_point now, F&& send)
{
    for (std::size_t i = 0; i < kItemCount; ++i) {
        Slot& s = slots_[i];
        if (!s.known || (s.everSent && s.sent == s.now))
            continue;
        if (s.everSent && now - s.sentAt < kInterval)
            continue;
        send(itemAddress(static_cast<Item>(i)), s.now);
        s.sent = s.now;
        s.everSent = true;
        s.sentAt = now;
    }
}

template <class F> void Feedback::everything(F&& send) const
{
    for (std::size_t i = 0; i < kItemCount; ++i)
        if (slots_[i].known)
            send(itemAddress(static_cast<Item>(i)), slots_[i].now);
}

} // namespace obrelle::osc
