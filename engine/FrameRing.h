// A single-producer, single-consumer ring of audio frames. The audio callback
// pushes whole buffers without locking or allocating; one other thread pops.
#pragma once

#include "engine/Realtime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace obrelle {

class FrameRing {
public:
    // capacityBytes is rounded up to a power of two.
    explicit FrameRing(std::size_t capacityBytes)
    {
        capacity_ = 1;
        while (capacity_ < capacityBytes)
            capacity_ <<= 1;
        data_ = std::make_unique<unsigned char[]>(capacity_);
    }

    // Empties the ring and sets the size of one frame. Only while neither side
    // is using it.
    void reset(std::size_t frameBytes) noexcept
    {
        frameBytes_ = frameBytes;
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
    }

    std::size_t frameBytes() const noexcept { return frameBytes_; }
    std::size_t capacityFrames() const noexcept { return capacity_ / frameBytes_; }

    // For the writer only: all `count` frames, or none when they do not fit.
    bool push(const void* frames, std::size_t count) noexcept OBRELLE_REALTIME
    {
        const std::size_t bytes = count * frameBytes_;
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t used = head - tail_.load(std::memory_order_acquire);
        if (bytes > capacity_ - used)
            return false;
        copyIn(head, static_cast<const unsigned char*>(frames), bytes);
        head_.store(head + bytes, std::memory_order_release);
        return true;
    }

    // For the reader only: frames ready to be popped.
    std::size_t readableFrames() const noexcept
    {
        return (head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed)) / frameBytes_;
    }

    // For the reader only: copies out up to maxFrames frames; returns how many.
    std::size_t pop(void* out, std::size_t maxFrames) noexcept
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t ready = (head_.load(std::memory_order_acquire) - tail) / frameBytes_;
        const std::size_t frames = ready < maxFrames ? ready : maxFrames;
        copyOut(tail, static_cast<unsigned char*>(out), frames * frameBytes_);
        tail_.store(tail + frames * frameBytes_, std::memory_order_release);
        return frames;
    }

private:
    void copyIn(std::size_t at, const unsigned char* from, std::size_t bytes) noexcept
    {
        const std::size_t offset = at & (capacity_ - 1);
        const std::size_t first = bytes < capacity_ - offset ? bytes : capacity_ - offset;
        std::memcpy(data_.get() + offset, from, first);
        std::memcpy(data_.get(), from + first, bytes - first);
    }

    void copyOut(std::size_t at, unsigned char* to, std::size_t bytes) const noexcept
    {
        const std::size_t offset = at & (capacity_ - 1);
        const std::size_t first = bytes < capacity_ - offset ? bytes : capacity_ - offset;
        std::memcpy(to, data_.get() + offset, first);
        std::memcpy(to + first, data_.get(), bytes - first);
    }

    std::unique_ptr<unsigned char[]> data_;
    std::size_t capacity_;
    std::size_t frameBytes_ = 4;
    // Byte counts that only grow; their difference is what the ring holds.
    alignas(64) std::atomic<std::size_t> head_{0};  // written by the producer
    alignas(64) std::atomic<std::size_t> tail_{0};  // written by the consumer
};

} // namespace obrelle
