// A JACK client of the tests' own that plays the part of a MIDI controller:
// messages queued by the test go out on its MIDI output port, at most a set
// number per JACK cycle, in the order queued.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace obrelle::testing {

class JackMidiSender {
public:
    // A `physical` port passes, to the programs on the server, for a
    // controller's own input.
    explicit JackMidiSender(const char* name = "obrelle-test-controller", bool physical = false)
    {
        client_ = jack_client_open(name, JackNoStartServer, nullptr);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE,
                                   JackPortIsOutput | (physical ? JackPortIsPhysical : 0), 0);
        jack_set_process_callback(client_, &JackMidiSender::process, this);
        active_ = port_ && jack_activate(client_) == 0;
    }
    ~JackMidiSender()
    {
        if (client_)
            jack_client_close(client_);
    }
    bool active() const { return active_; }

    // The MIDI input ports of a client whose name starts with `prefix`.
    std::vector<std::string> inputsOf(const std::string& prefix) const
    {
        std::vector<std::string> names;
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        for (int i = 0; ports && ports[i]; ++i)
            if (std::string(ports[i]).rfind(prefix, 0) == 0)
                names.emplace_back(ports[i]);
        jack_free(ports);
        return names;
    }
    std::string portName() const { return jack_port_name(port_); }
    // The ports ours is connected to.
    std::vector<std::string> connections() const
    {
        std::vector<std::string> names;
        const char** ports = jack_port_get_all_connections(client_, port_);
        for (int i = 0; ports && ports[i]; ++i)
            names.emplace_back(ports[i]);
        jack_free(ports);
        return names;
    }
    bool connectTo(const std::string& port) { return jack_connect(client_, jack_port_name(port_), port.c_str()) == 0; }

    // Queues one message of one to seven bytes (more than the ring holds
    // unsent is a fault of the test).
    void send(std::initializer_list<unsigned char> bytes) { sendTogether({std::vector<unsigned char>(bytes)}); }
    // Queues messages that go out in the same cycle (up to the cycle's
    // limit): a cycle the server skips loses all of them or none.
    void sendTogether(const std::vector<std::vector<unsigned char>>& messages)
    {
        const long at = queued_.load(std::memory_order_relaxed);
        if (at + static_cast<long>(messages.size()) - sent_.load(std::memory_order_acquire) > kCapacity) {
            overfilled_ = true;
            return;
        }
        long next = at;
        for (const auto& bytes : messages) {
            Record& record = ring_[static_cast<std::size_t>(next++ % kCapacity)];
            record[0] = static_cast<unsigned char>(bytes.size());
            for (std::size_t i = 0; i < bytes.size() && i + 1 < record.size(); ++i)
                record[i + 1] = bytes[i];
        }
        queued_.store(next, std::memory_order_release);
    }
    bool overfilled() const { return overfilled_; }
    static std::vector<unsigned char> cc(int channel, int controller, int value)
    {
        return {static_cast<unsigned char>(0xB0 | channel), static_cast<unsigned char>(controller),
                static_cast<unsigned char>(value)};
    }
    static std::vector<unsigned char> pc(int channel, int program)
    {
        return {static_cast<unsigned char>(0xC0 | channel), static_cast<unsigned char>(program)};
    }
    void controlChange(int channel, int controller, int value) { sendTogether({cc(channel, controller, value)}); }
    void programChange(int channel, int program) { sendTogether({pc(channel, program)}); }
    void setPerCycle(int messages) { perCycle_.store(messages); }
    // Everything queued has gone out.
    bool drained() const { return sent_.load() == queued_.load(); }
    long sent() const { return sent_.load(); }

private:
    using Record = std::array<unsigned char, 8>;  // length, then the bytes
    static constexpr long kCapacity = 1 << 15;

    // JACK's process thread: the reader of the ring.
    static int process(jack_nframes_t frames, void* self)
    {
        auto& me = *static_cast<JackMidiSender*>(self);
        void* buffer = jack_port_get_buffer(me.port_, frames);
        jack_midi_clear_buffer(buffer);
        const int limit = me.perCycle_.load();
        long next = me.sent_.load(std::memory_order_relaxed);
        const long end = me.queued_.load(std::memory_order_acquire);
        for (int n = 0; n < limit && next < end; ++n) {
            const Record& record = me.ring_[static_cast<std::size_t>(next % kCapacity)];
            const auto at = static_cast<jack_nframes_t>(static_cast<unsigned>(n) * frames / static_cast<unsigned>(limit));
            // A full port buffer leaves the rest for the next cycle.
            if (jack_midi_event_write(buffer, at, record.data() + 1, record[0]) != 0)
                break;
            me.sent_.store(++next, std::memory_order_release);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<Record> ring_ = std::vector<Record>(kCapacity);
    bool active_ = false;
    std::atomic<int> perCycle_{16};
    std::atomic<long> queued_{0};  // written by the test only
    std::atomic<long> sent_{0};    // written by the process thread only
    bool overfilled_ = false;
};

} // namespace obrelle::testing
