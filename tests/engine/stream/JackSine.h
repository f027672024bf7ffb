// A JACK client of the test's own that plays a sine on each of two output
// ports, to be connected to the inputs under test.
#pragma once

#include <jack/jack.h>

#include <cmath>
#include <string>

namespace obrelle::testing {

// Plays a sine of its own on each of two output ports.
class JackSine {
public:
    // Frequencies are in Hz, one per lane; if no client opens, the object stays inactive and its
    // ports stay null.
    JackSine(double left, double right) : frequency_{left, right}
    {
        client_ = jack_client_open("obrelle-test-sine", JackNoStartServer, nullptr);
        if (!client_)
            return;
        left_ = jack_port_register(client_, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        right_ = jack_port_register(client_, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        rate_ = jack_get_sample_rate(client_);
        jack_set_process_callback(client_, &JackSine::process, this);
        // Active only when both ports registered and activation succeeded; check active() before
        // calling playInto.
        active_ = left_ && right_ && jack_activate(client_) == 0;
    }
    ~JackSine()
    {
        if (client_)
            jack_client_close(client_);
    }
    bool active() const { return active_; }
    bool playInto(const std::string& left, const std::string& right)
    {
        // Connects left first, and tries right only if left succeeded; a failed right still leaves
        // the left connection in place.
        return jack_connect(client_, jack_port_name(left_), left.c_str()) == 0 &&
               jack_connect(client_, jack_port_name(right_), right.c_str()) == 0;
    }

private:
    static int process(jack_nframes_t n, void* self)
    {
        auto& me = *static_cast<JackSine*>(self);
        auto* l = static_cast<float*>(jack_port_get_buffer(me.left_, n));
        auto* r = static_cast<float*>(jack_port_get_buffer(me.right_, n));
        float* lanes[2] = {l, r};
        for (int lane = 0; lane < 2; ++lane) {
            // Phase advance per frame, e.g. 441 Hz at 44100 gives 2π/100, one period every 100
            // frames.
            const double step = 2.0 * M_PI * me.frequency_[lane] / me.rate_;
            for (jack_nframes_t i = 0; i < n; ++i) {
                // Scaled by 0.5, so samples stay within ±0.5.
                lanes[lane][i] = 0.5f * static_cast<float>(std::sin(me.phase_[lane]));
                // Wrapping keeps the phase in [0, 2π) and carries it into the next cycle, so the
                // sine runs on without a jump between blocks.
                me.phase_[lane] = std::fmod(me.phase_[lane] + step, 2.0 * M_PI);
            }
        }
        return 0;
    }

    double frequency_[2];
    double rate_ = 44100.0;
    double phase_[2] = {0.0, 0.0};
    jack_client_t* client_ = nullptr;
    jack_port_t* left_ = nullptr;
    jack_port_t* right_ = nullptr;
    bool active_ = false;
};

} // namespace obrelle::testing
