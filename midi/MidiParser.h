// Reads a raw MIDI byte stream into whole channel messages for the inbox.
#pragma once

#include "midi/Inbox.h"

#include <cstddef>

namespace obrelle::midi {

class MidiParser {
public:
    // Feeds raw MIDI bytes, split anywhere; hands each complete channel message to
    // inbox.receive(bytes, size). A status byte always starts a new message; running status
    // is honoured; system real-time bytes (F8..FF) pass without disturbing a message in
    // progress; a sysex is skipped up to its F7, and one that never ends is dropped at the next
    // status byte. No allocation, lock or I/O: safe on a real-time thread.
    void feed(const unsigned char* bytes, std::size_t size, Inbox& inbox) noexcept;
    void reset() noexcept;

private:
    unsigned char message_[3]{};
    std::size_t have_ = 0;
    std::size_t need_ = 0;  // 0: no channel message in progress
    bool sysex_ = false;
};

} // namespace obrelle::midi
