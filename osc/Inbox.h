// The hand-off from the OSC receiving thread to the GUI thread. The controls
// and the limiter each have one slot holding their latest value, so a fader
// moved fast, or a flood, hands the GUI only where it is now, in a record of
// fixed size. The other commands (rare, and some carrying a path or a
// name) wait in a short queue of fixed length; when it is full, a command is
// refused rather than kept. Standard library only.
#pragma once

#include "controls/ControlTable.h"
#include "osc/Endpoint.h"
#include "osc/Protocol.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace obrelle::osc {

struct Queued {
    Request request;
    Endpoint from;
};

class Inbox {
public:
    static constexpr std::size_t kQueueLength = 32;

    // --- receiving thread ---
    // False when the command could not be kept (the queue is full).
    bool post(const Request& request, const Endpoint& from);

    // --- GUI thread ---
    // Calls f(control, value) for every control set since the last call,
    // each once with its latest value.
    template <class F> void drainControls(F&& f);
    // The oldest waiting command, once.
    bool take(Queued& out);

    uint64_t accepted() const noexcept { return accepted_.load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<int32_t>, kControlCount> values_{};
    std::atomic<uint32_t> pending_{0};
    std::atomic<uint64_t> accepted_{0};
    std::mutex queueLock_;
    std::array<Queued, kQueueLength> queue_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

template <class F> void Inbox::drainControls(F&& f)
{
    // The bits first: a value stored after this sets its bit again.
    uint32_t bits = pending_.exchange(0, std::memory_order_acquire);
    while (bits != 0) {
        const int bit = __builtin_ctz(bits);
        bits &= bits - 1;
        f(static_cast<Control>(bit), values_[static_cast<std::size_t>(bit)].load(std::memory_order_relaxed));
    }
}

} // namespace obrelle::osc
