// Turns raw MIDI bytes, as a port or a driver hands them over, into complete
// channel messages for the inbox. Bytes may be split anywhere between calls.
// A fixed record of a few bytes: no allocation, lock or I/O, so it runs on
// a real-time thread (a JACK process callback) as well as on a driver's.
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
    // The channel status in force (0x80..0xEF), or 0: none, and data bytes
    // are dropped until a status byte comes.
    unsigned char status_ = 0;
    // The message being gathered: the status and the data bytes so far.
    unsigned char message_[3] = {0, 0, 0};
    unsigned char have_ = 0;
    unsigned char length_ = 0;
    // Inside a sysex, or the data bytes of a system common message: skipped.
    bool skipping_ = false;
};

} // namespace obrelle::midi
