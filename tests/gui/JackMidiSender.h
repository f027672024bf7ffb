// A JACK client of the tests' own that plays the part of a MIDI controller:
// messages queued by the test go out on its MIDI output port, at most a set
// number per JACK cycle, in the order queued.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace obrelle::testing {

class JackMidiSender {
public:
    JackMidiSender()
    {
        ring_ = jack_ringbuffer_create(1 << 20);
        client_ = jack_client_open("obrelle-test-controller", JackNoStartServer, nullptr);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &JackMidiSender::process, this);
        active_ = port_ && jack_activate(client_) == 0;
    }
    ~JackMidiSender()
    {
        if (client_)
            jack_client_close(client_);
        jack_ringbuffer_free(ring_);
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
    bool connectTo(const std::string& port) { return jack_connect(client_, jack_port_name(port_), port.c_str()) == 0; }

    // Queues one message of one to three bytes.
    void send(std::initializer_list<unsigned char> bytes)
    {
        unsigned char record[4] = {static_cast<unsigned char>(bytes.size()), 0, 0, 0};
        std::size_t i = 1;
        for (unsigned char b : bytes)
            record[i++] = b;
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(record), sizeof record);
        queued_.fetch_add(1, std::memory_order_relaxed);
    }
    void controlChange(int channel, int controller, int value)
    {
        send({static_cast<unsigned char>(0xB0 | channel), static_cast<unsigned char>(controller),
              static_cast<unsigned char>(value)});
    }
    void programChange(int channel, int program)
    {
        send({static_cast<unsigned char>(0xC0 | channel), static_cast<unsigned char>(program)});
    }
    void setPerCycle(int messages) { perCycle_.store(messages); }
    // Everything queued has gone out.
    bool drained() const { return sent_.load() == queued_.load(std::memory_order_relaxed); }
    long sent() const { return sent_.load(); }

private:
    // The ring is JACK's own single-reader, single-writer buffer, whose
    // ordering ThreadSanitizer does not see.
    __attribute__((no_sanitize("thread"))) static int process(jack_nframes_t frames, void* self)
    {
        auto& me = *static_cast<JackMidiSender*>(self);
        void* buffer = jack_port_get_buffer(me.port_, frames);
        jack_midi_clear_buffer(buffer);
        const int limit = me.perCycle_.load();
        unsigned char record[4];
        for (int n = 0; n < limit && jack_ringbuffer_read_space(me.ring_) >= sizeof record; ++n) {
            jack_ringbuffer_read(me.ring_, reinterpret_cast<char*>(record), sizeof record);
            const auto at = static_cast<jack_nframes_t>(static_cast<unsigned>(n) * frames / static_cast<unsigned>(limit));
            if (jack_midi_event_write(buffer, at, record + 1, record[0]) != 0)
                break;  // counted as not sent: the test sees it
            me.sent_.fetch_add(1);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    jack_ringbuffer_t* ring_ = nullptr;
    bool active_ = false;
    std::atomic<int> perCycle_{16};
    std::atomic<long> queued_{0};
    std::atomic<long> sent_{0};
};

} // namespace obrelle::testing
