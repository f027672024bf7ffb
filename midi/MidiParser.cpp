#include "midi/MidiParser.h"

namespace obrelle::midi {

namespace {

// Bytes a channel message has with its status: program change and channel
// pressure carry one data byte, the others two.
unsigned char channelMessageLength(unsigned char status)
{
    const unsigned char kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

} // namespace

void MidiParser::feed(const unsigned char* bytes, std::size_t size, Inbox& inbox) noexcept
{
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = bytes[i];
        if (byte >= 0xF8)
            continue;  // real time: clock, start, stop, sensing, reset
        if (byte >= 0xF0) {
            // Sysex, its end, or system common (time code, song position, ...):
            // running status ends, and the data bytes that follow belong to
            // no channel message. F7 ends a sysex; the others' data bytes
            // end at the next status byte just the same.
            status_ = 0;
            have_ = 0;
            skipping_ = byte != 0xF7;
            continue;
        }
        if (byte >= 0x80) {
            // A channel status: starts a message whatever was going on, an
            // unfinished sysex or an unfinished message.
            status_ = byte;
            message_[0] = byte;
            have_ = 1;
            length_ = channelMessageLength(byte);
            skipping_ = false;
            continue;
        }
        if (skipping_ || status_ == 0)
            continue;
        if (have_ == 0) {
            // Running status: the data bytes of another message of the same kind.
            message_[0] = status_;
            have_ = 1;
        }
        message_[have_++] = byte;
        if (have_ == length_) {
            inbox.receive(message_, length_);
            have_ = 0;
        }
    }
}

void MidiParser::reset() noexcept
{
    status_ = 0;
    have_ = 0;
    length_ = 0;
    skipping_ = false;
}

} // namespace obrelle::midi
