// The output stream: PortAudio and Obrelle's own JACK client behind a small
// interface, so that nothing outside the stream code includes portaudio.h.
// GUI thread only.
#pragma once

#include "engine/EngineState.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace obrelle {

struct StreamFeed;
class Resampler;
class FeedOutput;

class AudioStream {
public:
    // Result code of stop() when the stream turned out to have died: it has
    // been let go of as lost() does.
    static constexpr int kLost = 2;

    AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;
    ~AudioStream();

    // Initialises the audio library; returns its result code (0 = success).
    int initialize();

    // Opens a 2-channel output stream on `device` (the library's index, or
    // kJackDevice for Obrelle's own JACK client; -1 or an index no longer
    // there: the default device, which is the JACK server's playback when the
    // library has no device at all) with the grain callback feeding it from
    // `state`: 16-bit samples when bitDepth is 16-bit, otherwise 32-bit. The
    // engine always runs at `sampleRate`, in buffers of framesPerBuffer
    // frames; a device that refuses that rate is opened at its own default
    // rate and sent the engine's frames converted to it. The stream clock of
    // the process's synth continues from where the last stream left it. A
    // stream opened before is closed first; after a lost stream the library
    // is started afresh first, so that a sound server started meanwhile is
    // found. Returns the result code (0 = success).
    int open(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer, int device = -1);

    // The same, with live input: state.live must be prepared (LiveSource::
    // prepare, with a pending room of livePendingFrames(framesPerBuffer)),
    // and the callback hands it the input of `inputDevice` before each
    // engine buffer. On the library, input and output run in one duplex
    // stream (-1: the library's default input), so both must be on one host
    // API; a mono input fills both lanes. kJackDevice for either, or the
    // default output falling back to JACK: both run on Obrelle's own client,
    // the input from its ports in_1 and in_2. The input is converted to the
    // engine's rate when the device runs at another; any host buffer size.
    int openLive(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer, int device,
                 int inputDevice);
    // The pending room a live source needs for a stream of framesPerBuffer.
    static std::size_t livePendingFrames(int32_t framesPerBuffer);
    // The open stream takes live input.
    bool isLive() const { return live_; }

    // Start and stop the open stream; stop returns once the callback has
    // finished. Return the result codes (0 = success). stop() first waits (a second and a half at most) for one more
    // callback, and when none comes lets go of the stream and returns kLost.
    int start();
    int stop();

    // Closes the stream, if any (it must be stopped). On JACK the client and
    // its ports stay; they play silence.
    void close();

    // The library reads its devices only when it is initialised: initialises
    // it again so that devices plugged in since are listed. Does nothing while
    // a stream is open (that would close it). Returns the result code.
    int rescanDevices();

    bool isOpen() const { return handle_ != nullptr || jack_; }
    // The open stream plays through Obrelle's own JACK client.
    bool onJack() const { return jack_; }

    // Polled by the GUI thread while the stream should be running, on JACK:
    // true once when the server has run no cycle for over a second and a
    // half without going away (it stopped answering). Play resumes by itself
    // when it answers again.
    bool stallBegan();

    // The rate the device runs at: the sound's unless converting.
    double deviceRate() const { return deviceRate_; }
    bool isConverting() const;

    // Polled by the GUI thread while the stream should be running: true once
    // it has stopped by itself (its sound server went away, its device was
    // pulled) or its callbacks have not come for over a second and a half.
    // It is then let go of (on JACK closed; on the library aborted and
    // closed, and the next open() starts the library afresh).
    bool lost();

    // The library's text for a result code.
    static const char* errorText(int code);
    // The same, with the host system's own reason where the library passes
    // one on (for example what ALSA said when it refused the device).
    static std::string describeError(int code);

private:
    // Ends a stream that died.
    void letGo();
    int openOnce(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer, int device,
                 bool atDeviceRate = false);
    int openAny(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer, int device);
    // Adds the live input's converter and buffers to feed.
    int makeInput(double sampleRate, double deviceRate, int32_t bitDepth, int channels, StreamFeed& feed);
    int openJack(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer);
    // Builds what the callback uses for a device at `deviceRate` into
    // feed and output; the result code.
    int makeFeed(EngineState& state, double sampleRate, double deviceRate, int32_t bitDepth, int32_t framesPerBuffer,
                 std::unique_ptr<StreamFeed>& feed, std::unique_ptr<FeedOutput>& output);
    bool jackLost() const;
    // Pa_Terminate and Pa_Initialize.
    int restartLibrary();
    bool stalled();
    // The library says the stream has ended by itself.
    bool ended();

    void* handle_ = nullptr;  // PaStream*
    // The stream plays on our JACK client, and how many times its server had
    // gone away when it was opened.
    bool jack_ = false;
    uint64_t jackLosses_ = 0;
    bool stallShown_ = false;
    bool initialized_ = false;
    bool started_ = false;
    bool restartNeeded_ = false;
    double deviceRate_ = 0.0;
    // The callback's user data and buffers. Each open makes new ones.
    std::unique_ptr<StreamFeed> feed_;
    std::unique_ptr<FeedOutput> output_;
    // Live input: asked for by openLive, the device chosen for it, and its
    // converter and buffers.
    bool live_ = false;
    int inputDevice_ = -1;
    std::unique_ptr<Resampler> inputResampler_;
    std::unique_ptr<unsigned char[]> inputBuffer_;
    std::unique_ptr<unsigned char[]> inputScratch_;
    // The watchdog: the callback count last seen, and when it last moved.
    uint64_t lastCallbacks_ = 0;
    std::chrono::steady_clock::time_point lastProgress_{};
};

} // namespace obrelle
