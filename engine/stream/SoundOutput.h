// The sound output as the program drives it: the stream, what is known of it
// (open and ready to start, playing, lost), the output settings it opens with
// and the sound's rate it was opened for. Every open, start, stop, loss and
// stall check and settings change goes through here, and each says what
// happened, with the text to show the user where there is one. No toolkit:
// the window shows the texts and does its own part (ending a recording, the
// face). GUI thread only.
#pragma once

#include "engine/EngineState.h"
#include "engine/stream/AudioStream.h"

#include <cstdint>
#include <string>

namespace obrelle {

// The settings of the "Implosion Method" menu, kept between runs.
struct OutputSettings {
    int32_t bitDepth = kBitDepth16;
    int32_t framesPerBuffer = 64;
    // "host API / device name" (see OutputDevice::key); empty: the default device.
    std::string deviceKey;
};

enum class OutputEvent {
    nothing,      // nothing was done: not open, already playing, not playing
    started,      // playing
    stopped,      // stopped, the callback finished
    openFailed,   // the stream could not be opened
    startFailed,  // it would not start; taken as lost, so that Start opens afresh
    stopFailed,   // it would not stop and still counts as playing
    lost,         // it died (device or server gone, callbacks stopped)
    stalled,      // the JACK server stopped answering; play resumes with it
};

struct OutputReport {
    OutputEvent event = OutputEvent::nothing;
    // What to tell the user; empty when there is nothing to say.
    std::string message;
};

class SoundOutput {
public:
    // Starts the audio library; false when it could not (see lastError()).
    bool initialize();

    // Opens the stream for the sound in `state`, at `soundRate`, with the
    // settings in force, and starts it.
    OutputReport open(EngineState& state, int soundRate);
    // Opens a live stream for the live source prepared in `state` (state.live;
    // its pending room AudioStream::livePendingFrames(framesPerBuffer)), at
    // `soundRate`, with the output settings in force and the input device
    // `inputKey` (see listInputDevices; empty: the default input), and
    // starts it. Its loss is reported as the output's, naming the input.
    // open() makes the next stream a file's again.
    OutputReport openLive(EngineState& state, int soundRate, const std::string& inputKey);

    // Starts the stream opened. After the output was lost, opens it afresh
    // for the sound loaded (if any) instead, a live stream again for a live
    // source. Does nothing while playing or
    // when nothing is open.
    OutputReport start(EngineState& state, int soundRate);
    // Stops the stream playing; a stream found dead on the way is lost.
    OutputReport stop();
    // Polled while playing: reports a lost stream (once) and a JACK server
    // that stopped answering (once a stall).
    OutputReport check();
    // The stream has died: no longer playing or ready; Start opens afresh.
    OutputReport markLost();

    // The sound the stream played is being replaced: the open stream is not
    // started again until it is opened for the new one.
    void soundReplaced();
    // New output settings, used from the next open. The stream open now is
    // never started again, and a lost one is not opened afresh by Start.
    void setSettings(const OutputSettings& settings);
    // After a settings change: closes the old stream unless it failed to stop.
    void discard();
    // Closes the stream, if any.
    void close();
    // Reads the library's devices again, unless a stream is open.
    void rescanDevices();

    bool running() const { return running_; }
    bool ready() const { return ready_; }
    bool wasLost() const { return lost_; }
    // The library's result code of the last initialise, open, start or stop.
    int lastError() const { return lastError_; }
    const OutputSettings& settings() const { return settings_; }
    // The library's index of the chosen device now, -1 for the default device.
    int deviceIndex() const;
    // The sound's rate the stream was last opened or started for.
    int soundRate() const { return soundRate_; }
    // The stream open or last opened takes live input, from this device key.
    bool live() const { return live_; }
    const std::string& inputKey() const { return inputKey_; }

private:
    AudioStream stream_;
    OutputSettings settings_;
    bool running_ = false;
    bool ready_ = false;
    bool lost_ = false;
    int lastError_ = 0;
    int soundRate_ = 0;
    bool live_ = false;
    std::string inputKey_;
};

} // namespace obrelle
