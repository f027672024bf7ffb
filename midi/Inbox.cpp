/*
 * receive sorts one message into the atomics. A program change replaces the single pending
 * program. A control change stores its value, sets its pending bit and may be captured for
 * learning. takeLearned hands a capture back once.
 */
#include "midi/Inbox.h"

namespace obrelle::midi {

void Inbox::receive(const unsigned char* bytes, std::size_t size) noexcept
{
    if (size < 2 || (bytes[1] & 0x80) != 0)
        return;
    const int kind = bytes[0] & 0xF0;
    const int channel = bytes[0] & 0x0F;
    if (kind == 0xC0) {
        program_.store(bytes[1], std::memory_order_release);
        messages_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (kind != 0xB0 || size < 3 || (bytes[2] & 0x80) != 0)
        return;
    // Channel 1, controller 7 is index 135: word 2, bit 7.
    const int index = Source{channel, bytes[1]}.index();
    values_[static_cast<std::size_t>(index)].store(bytes[2], std::memory_order_relaxed);
    // Publishes the value with the bit (release pairs with the drain's acquire).
    pending_[static_cast<std::size_t>(index / 64)].fetch_or(uint64_t{1} << (index % 64), std::memory_order_release);
    // Only an armed learn takes the index; when it is idle or already holds a capture, the
    // exchange fails and changes nothing.
    int armed = kArmed;
    learn_.compare_exchange_strong(armed, index, std::memory_order_acq_rel, std::memory_order_relaxed);
    messages_.fetch_add(1, std::memory_order_relaxed);
}

bool Inbox::takeLearned(Source& source) noexcept
{
    int captured = learn_.load(std::memory_order_acquire);
    if (captured < 0)
        return false;
    // Fails if armLearn or cancelLearn replaced the capture after the load.
    if (!learn_.compare_exchange_strong(captured, kIdle, std::memory_order_acq_rel))
        return false;
    source = Source::fromIndex(captured);
    return true;
}

} // namespace obrelle::midi
