// A JACK client of the tests' own that listens to what a program plays on a
// server the test started.
#pragma once

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace obrelle::testing {

// Copies what arrives on its two input ports into a buffer made in advance.
class JackListener {
public:
    explicit JackListener(std::size_t maxFrames) : samples_(2 * maxFrames)
    {
        client_ = jack_client_open("obrelle-test-listener", JackNoStartServer, nullptr);
        if (!client_)
            return;
        left_ = jack_port_register(client_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        right_ = jack_port_register(client_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &JackListener::process, this);
        jack_set_xrun_callback(client_, &JackListener::xrun, this);
        active_ = left_ && right_ && jack_activate(client_) == 0;
    }
    ~JackListener()
    {
        if (client_)
            jack_client_close(client_);
    }
    bool active() const { return active_; }
    jack_nframes_t rate() const { return jack_get_sample_rate(client_); }

    // Connects the first two output ports of `client` to ours, left and right.
    int listenTo(const std::string& client)
    {
        const char** ports = jack_get_ports(client_, (client + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        int connected = 0;
        for (int i = 0; ports && ports[i] && i < 2; ++i) {
            // (The program may have connected it again by itself.)
            const int result = jack_connect(client_, ports[i], jack_port_name(i == 0 ? left_ : right_));
            connected += result == 0 || result == EEXIST;
        }
        jack_free(ports);
        return connected;
    }

    // The clients with audio output ports, other than the device.
    std::vector<std::string> playingClients() const
    {
        std::vector<std::string> names;
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (int i = 0; ports && ports[i]; ++i) {
            const std::string name(ports[i]);
            const std::string owner = name.substr(0, name.find(':'));
            if (owner != "system" && std::find(names.begin(), names.end(), owner) == names.end())
                names.push_back(owner);
        }
        jack_free(ports);
        return names;
    }

    // Stops listening; returns the frames heard, interleaved.
    std::vector<float> heard()
    {
        jack_deactivate(client_);
        samples_.resize(2 * frames_.load());
        return samples_;
    }
    std::size_t framesHeard() const { return frames_.load(); }
    // The loudest sample heard from frame `from` on (what was heard before
    // stays as it is while more arrives).
    float peakSince(std::size_t from) const
    {
        const std::size_t to = frames_.load(std::memory_order_acquire);
        float peak = 0.0f;
        for (std::size_t i = 2 * from; i < 2 * to; ++i)
            peak = std::max(peak, std::abs(samples_[i]));
        return peak;
    }
    // Whether `port` (a full name) is connected to one of ours.
    bool hears(const std::string& port) const
    {
        return jack_port_connected_to(left_, port.c_str()) || jack_port_connected_to(right_, port.c_str());
    }
    bool overflowed() const { return overflow_.load(); }
    int xruns() const { return xruns_.load(); }

private:
    // The port buffers are JACK's shared memory, handed from the program's
    // client to this one by the server's own signalling across processes,
    // which ThreadSanitizer cannot see: its reads here are not instrumented.
    __attribute__((no_sanitize("thread"))) static int process(jack_nframes_t n, void* self)
    {
        auto& me = *static_cast<JackListener*>(self);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(me.left_, n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(me.right_, n));
        const std::size_t at = me.frames_.load(std::memory_order_relaxed);
        if (2 * (at + n) > me.samples_.size()) {
            me.overflow_.store(true);
            return 0;
        }
        for (jack_nframes_t i = 0; i < n; ++i) {
            me.samples_[2 * (at + i)] = l[i];
            me.samples_[2 * (at + i) + 1] = r[i];
        }
        me.frames_.store(at + n, std::memory_order_release);
        return 0;
    }
    static int xrun(void* self)
    {
        static_cast<JackListener*>(self)->xruns_.fetch_add(1);
        return 0;
    }

    std::vector<float> samples_;
    jack_client_t* client_ = nullptr;
    jack_port_t* left_ = nullptr;
    jack_port_t* right_ = nullptr;
    bool active_ = false;
    std::atomic<std::size_t> frames_{0};
    std::atomic<bool> overflow_{false};
    std::atomic<int> xruns_{0};
};

} // namespace obrelle::testing
