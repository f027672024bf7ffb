// A JACK client of the tests' own that hears whether a program plays on the
// server: it counts the frames that are not silent on its two input ports.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace obrelle::testing {

// Keeps nothing: only counts the frames that are not silent on its two input ports.
class JackEar {
public:
    JackEar()
    {
        client_ = jack_client_open("obrelle-test-ear", JackNoStartServer, nullptr);
        if (!client_)
            return;
        left_ = jack_port_register(client_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        right_ = jack_port_register(client_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &JackEar::process, this);
        active_ = left_ && right_ && jack_activate(client_) == 0;
    }
    ~JackEar()
    {
        if (client_)
            jack_client_close(client_);
    }
    bool active() const { return active_; }

    std::vector<std::string> outputPorts(const std::string& client) const
    {
        std::vector<std::string> names;
        const char** ports = jack_get_ports(client_, (client + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (int i = 0; ports && ports[i]; ++i)
            names.emplace_back(ports[i]);
        jack_free(ports);
        return names;
    }
    bool listenTo(const std::vector<std::string>& ports)
    {
        return ports.size() >= 2 && jack_connect(client_, ports[0].c_str(), jack_port_name(left_)) == 0
            && jack_connect(client_, ports[1].c_str(), jack_port_name(right_)) == 0;
    }
    long loudFrames() const { return loud_.load(); }

private:
    // The port buffers are JACK's shared memory, filled by the program's
    // client in another thread under the server's own signalling, which
    // ThreadSanitizer cannot see.
    __attribute__((no_sanitize("thread"))) static int process(jack_nframes_t n, void* self)
    {
        auto& me = *static_cast<JackEar*>(self);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(me.left_, n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(me.right_, n));
        long loud = 0;
        for (jack_nframes_t i = 0; i < n; ++i)
            loud += std::fabs(l[i]) > 0.01f && std::fabs(r[i]) > 0.01f;
        me.loud_.fetch_add(loud);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* left_ = nullptr;
    jack_port_t* right_ = nullptr;
    bool active_ = false;
    std::atomic<long> loud_{0};
};

} // namespace obrelle::testing
