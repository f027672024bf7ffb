// The hand-off from the MIDI input's thread to the GUI thread. The MIDI side
// only stores atomics: no allocation, no lock, no call into the toolkit. Each
// controller has one slot that holds its latest value, so a knob turned fast
// sends the GUI only where it is now, and the memory stays this fixed record
// however many messages arrive.
#pragma once

#include "midi/Bindings.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace obrelle::midi {

class Inbox {
public:
    // --- MIDI thread (any one thread at a time per message) ---
    // One complete message as the input delivers it. Control changes and
    // program changes are kept; everything else is dropped.
    void receive(const unsigned char* bytes, std::size_t size) noexcept;

    // --- GUI thread ---
    // The next control change to arrive is captured for learning.
    void armLearn() noexcept { learn_.store(kArmed, std::memory_order_release); }
    void cancelLearn() noexcept { learn_.store(kIdle, std::memory_order_release); }
    // The source captured since armLearn, once; then idle again.
    bool takeLearned(Source& source) noexcept;
    // Calls f(source, value 0..127) for every controller that moved since the
    // last call, each once with its latest value.
    template <class F> void drainControls(F&& f);
    // The latest program change since the last call, 0..127, or -1.
    int takeProgram() noexcept { return program_.exchange(-1, std::memory_order_acquire); }

    // Control and program changes received in all (any thread).
    uint64_t messagesReceived() const noexcept { return messages_.load(std::memory_order_relaxed); }

private:
    static constexpr int kIdle = -2;
    static constexpr int kArmed = -1;
    static constexpr int kWords = kSourceCount / 64;

    std::array<std::atomic<uint8_t>, kSourceCount> values_{};
    std::array<std::atomic<uint64_t>, kWords> pending_{};
    std::atomic<int> learn_{kIdle};
    std::atomic<int> program_{-1};
    std::atomic<uint64_t> messages_{0};
};

template <class F> void Inbox::drainControls(F&& f)
{
    for (int w = 0; w < kWords; ++w) {
        // Taking the word's bits first: a value stored after this sets its
        // bit again and is seen next time.
        uint64_t bits = pending_[static_cast<std::size_t>(w)].exchange(0, std::memory_order_acquire);
        while (bits != 0) {
            const int bit = __builtin_ctzll(bits);
            bits &= bits - 1;
            const int index = w * 64 + bit;
            f(Source::fromIndex(index), static_cast<int>(values_[static_cast<std::size_t>(index)].load(
                                            std::memory_order_relaxed)));
        }
    }
}

} // namespace obrelle::midi
