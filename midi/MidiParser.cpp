#include "midi/MidiParser.h"

namespace obrelle::midi {

namespace {

// Data bytes that follow a channel status byte.
std::size_t dataBytes(unsigned char status)
{
    const unsigned char kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

} // namespace

void MidiParser::reset() noexcept
{
    have_ = 0;
    need_ = 0;
    sysex_ = false;
}

void MidiParser::feed(const unsigned char* bytes, std::size_t size, Inbox& inbox) noexcept
{
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = bytes[i];
        if (b >= 0xF8)
            continue;  // real time: between the bytes of anything
        if (b & 0x80) {
            sysex_ = b == 0xF0;
            if (b < 0xF0) {
                message_[0] = b;
                have_ = 1;
                need_ = dataBytes(b);
            } else {
                // System common, sysex and its end: no running status after them.
                have_ = 0;
                need_ = 0;
            }
            continue;
        }
        if (sysex_ || need_ == 0)
            continue;
        if (have_ == 0)
            have_ = 1;  // running status: the last status byte again
        message_[have_++] = b;
        if (have_ == need_ + 1) {
            inbox.receive(message_, have_);
            have_ = 0;
        }
    }
}

} // namespace obrelle::midi
