/*
 * Filled by the receiving thread and emptied by the GUI thread: control values go through
 * lock-free per-control slots, every other command through a ring of fixed length guarded by a
 * mutex.
 */
#include "osc/Inbox.h"

namespace obrelle::osc {

bool Inbox::post(const Request& request, const Endpoint& from)
{
    if (request.command == Command::SetControl) {
        // The control's index is also its bit in the pending word, so it must be below 32.
        const auto i = static_cast<std::size_t>(request.control);
        // A newer value for the same control overwrites the older one, so only the latest is ever
        // drained.
        values_[i].store(request.value, std::memory_order_relaxed);
        // Publishes the value with the bit (release pairs with the drain's acquire).
        pending_.fetch_or(uint32_t{1} << i, std::memory_order_release);
        accepted_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    const std::lock_guard<std::mutex> hold(queueLock_);
    if (count_ == kQueueLength)
        return false;
    // The free slot follows the last waiting one: head 30 with 5 waiting writes slot 3.
    Queued& slot = queue_[(head_ + count_) % kQueueLength];
    slot.request.command = request.command;
    slot.request.control = request.control;
    slot.request.value = request.value;
    slot.request.index = request.index;
    slot.request.port = request.port;
    slot.request.text.assign(request.text);  // keeps the slot's storage once grown
    slot.from = from;
    ++count_;
    accepted_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool Inbox::take(Queued& out)
{
    const std::lock_guard<std::mutex> hold(queueLock_);
    if (count_ == 0)
        return false;
    Queued& slot = queue_[head_];
    out.request.command = slot.request.command;
    out.request.control = slot.request.control;
    out.request.value = slot.request.value;
    out.request.index = slot.request.index;
    out.request.port = slot.request.port;
    // Copied rather than moved, so the slot's text buffer stays in place for the next post.
    out.request.text.assign(slot.request.text);
    out.from = slot.from;
    // The head wraps past the end of the ring: 31 becomes 0.
    head_ = (head_ + 1) % kQueueLength;
    --count_;
    return true;
}

} // namespace obrelle::osc
