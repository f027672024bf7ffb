#include "engine/AudioStream.h"

#include "engine/AudioDevices.h"
#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/ViewSnapshot.h"
#include "engine/Resampler.h"

#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <string>
#include <thread>
#include <utility>

namespace obrelle {

namespace {

// Callbacks missing for this long while the stream runs mean it has died,
// even where the library itself does not say so. Long enough that a busy
// machine's late callbacks are not taken for a lost device.
constexpr std::chrono::milliseconds kWatchdog{1500};

void streamFinished(void* userData)
{
    static_cast<StreamFeed*>(userData)->finished.store(true, std::memory_order_relaxed);
}

void quiet(const char* /*message*/) {}

// True when the library is a client of a JACK server that has gone away,
// even if another server has started under the same name since. Its JACK
// code then cannot let go of anything: closing a stream or shutting the
// library down fails an assertion and aborts the program, and stopping a
// stream waits ten minutes for the server's reply.
// `ours` is the library's client name, as read while its server ran (asking
// the library for it once the server has gone crashes).
bool jackServerGone(const std::string& ours)
{
    if (Pa_HostApiTypeIdToHostApiIndex(paJACK) < 0)
        return false;
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("Obrelle-probe", JackNoStartServer, &status);
    if (!probe)
        return true;
    // The library's client is still known to the server running now.
    char* uuid = jack_get_uuid_for_client_name(probe, ours.c_str());
    const bool gone = uuid == nullptr;
    jack_free(uuid);
    jack_client_close(probe);
    return gone;
}

} // namespace

AudioStream::AudioStream() = default;

AudioStream::~AudioStream()
{
    close();
    if (initialized_ && !stranded_ && !jackServerGone(jackClient_))
        terminateAudioLibrary();
}

int AudioStream::initialize()
{
    const PaError result = initializeAudioLibrary();
    initialized_ = result == paNoError;
    // The library has just joined the JACK server, if one runs: it is there.
    jackClient_.clear();
    const char* name = nullptr;
    if (initialized_ && Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0 && PaJack_GetClientName(&name) == paNoError && name)
        jackClient_ = name;
    return result;
}

int AudioStream::restartLibrary()
{
    close();
    if (stranded_ || (initialized_ && jackServerGone(jackClient_))) {
        stranded_ = true;
        return kStranded;
    }
    if (initialized_)
        terminateAudioLibrary();
    return initialize();
}

int AudioStream::rescanDevices()
{
    if (handle_)
        return paNoError;
    return restartLibrary();
}

int AudioStream::open(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer, int device)
{
    close();
    if (stranded_)
        return kStranded;
    if (restartNeeded_) {
        restartNeeded_ = false;
        const int restarted = restartLibrary();
        if (restarted != paNoError)
            return restarted;
    }
    int result = openOnce(state, sampleRate, bitDepth, framesPerBuffer, device);
    if (result != paNoError && device < 0 && !stranded_) {
        // The library lists devices and sound servers once, when it starts: a
        // server started since, or one restarted, is found only by starting
        // it afresh.
        if (restartLibrary() == paNoError)
            result = openOnce(state, sampleRate, bitDepth, framesPerBuffer, device);
    }
    return result;
}

int AudioStream::openOnce(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer, int device,
                          bool atDeviceRate)
{
    if (!initialized_)
        return paNotInitialized;
    const PaDeviceIndex chosen = device >= 0 && device < Pa_GetDeviceCount() ? static_cast<PaDeviceIndex>(device)
                                                                            : Pa_GetDefaultOutputDevice();
    if (chosen == paNoDevice)
        return paDeviceUnavailable;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(chosen);
    if (!info)
        return paInvalidDevice;

    PaStreamParameters output{};
    output.device = chosen;
    output.channelCount = 2;
    output.sampleFormat = bitDepth == kBitDepth16 ? paInt16 : paInt32;
    output.suggestedLatency = info->defaultLowOutputLatency;
    output.hostApiSpecificStreamInfo = nullptr;

    // A device that will not run at the sound's rate runs at its own, and is
    // sent the engine's frames converted; the engine itself is unchanged.
    double rate = sampleRate;
    if ((atDeviceRate || Pa_IsFormatSupported(nullptr, &output, sampleRate) == paInvalidSampleRate) &&
        info->defaultSampleRate > 0)
        rate = info->defaultSampleRate;

    // Everything the callback uses is built here, on the GUI thread, before
    // any callback can reach it.
    const auto engineFrames = static_cast<unsigned long>(framesPerBuffer);
    auto feed = std::make_unique<StreamFeed>();
    feed->state = &state;
    feed->engineFrames = engineFrames;
    feed->frameBytes = bitDepth == kBitDepth16 ? 2 * sizeof(int16_t) : 2 * sizeof(int32_t);
    feed->deviceRate = rate;
    std::unique_ptr<Resampler> resampler;
    if (rate != sampleRate) {
        resampler = std::make_unique<Resampler>(sampleRate, rate, bitDepth != kBitDepth16, engineFrames);
        if (!resampler->error().empty())
            return paInvalidSampleRate;
        engineBuffer_ = std::make_unique<unsigned char[]>(engineFrames * feed->frameBytes);
        feed->fifoCapacity = resampler->maxOutputFrames();
    } else {
        engineBuffer_.reset();
        feed->fifoCapacity = engineFrames;
    }
    fifo_ = std::make_unique<unsigned char[]>(feed->fifoCapacity * feed->frameBytes);
    feed->resampler = resampler.get();
    feed->engineBuffer = engineBuffer_.get();
    feed->fifo = fifo_.get();

    processSynth().beginStream(sampleRate);
    processView();  // built here, not in the first callback
    // At the sound's rate the host is asked for the engine's buffers, so
    // that each callback is one engine buffer; converted, the device's
    // buffers do not match the engine's anyway, so the host picks.
    const unsigned long hostFrames = resampler ? paFramesPerBufferUnspecified : engineFrames;
    PaStream* stream = nullptr;
    PaError result = Pa_OpenStream(&stream, nullptr, &output, rate, hostFrames, paClipOff, grainCallback, feed.get());
    // Some devices say yes to a rate and then refuse it on opening.
    if (result == paInvalidSampleRate && rate == sampleRate && rate != info->defaultSampleRate)
        return openOnce(state, sampleRate, bitDepth, framesPerBuffer, device, true);
    if (result != paNoError)
        return result;
    Pa_SetStreamFinishedCallback(stream, streamFinished);
    handle_ = stream;
    deviceRate_ = rate;
    feed_ = std::move(feed);
    resampler_ = std::move(resampler);
    return paNoError;
}

int AudioStream::start()
{
    if (!handle_)
        return paBadStreamPtr;
    feed_->finished.store(false, std::memory_order_relaxed);
    const PaError result = Pa_StartStream(handle_);
    if (result == paNoError) {
        started_ = true;
        lastCallbacks_ = feed_->callbacks.load(std::memory_order_relaxed);
        lastProgress_ = std::chrono::steady_clock::now();
    }
    return result;
}

int AudioStream::stop()
{
    if (!handle_)
        return paBadStreamPtr;
    if (started_) {
        // A live stream calls back within a buffer or so. One whose server
        // has gone never does again, and the library's stop would wait for it
        // for minutes: such a stream is let go of instead.
        const uint64_t seen = feed_->callbacks.load(std::memory_order_relaxed);
        const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
        bool alive = false;
        while (!ended() && std::chrono::steady_clock::now() < deadline) {
            if (feed_->callbacks.load(std::memory_order_relaxed) != seen) {
                alive = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!alive) {
            letGo();
            return kLost;
        }
    }
    const PaError result = Pa_StopStream(handle_);
    started_ = false;
    return result;
}

void AudioStream::close()
{
    if (!handle_)
        return;
    if (started_ && lost())
        return;
    if (jackServerGone(jackClient_)) {
        // Left as it is: see jackServerGone.
        strand();
        return;
    }
    if (Pa_IsStreamStopped(handle_) != 1)
        Pa_AbortStream(handle_);
    Pa_CloseStream(handle_);
    handle_ = nullptr;
    started_ = false;
}

bool AudioStream::stalled()
{
    const uint64_t callbacks = feed_->callbacks.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (callbacks != lastCallbacks_) {
        lastCallbacks_ = callbacks;
        lastProgress_ = now;
        return false;
    }
    return now - lastProgress_ > kWatchdog;
}

bool AudioStream::ended()
{
    return feed_->finished.load(std::memory_order_relaxed) || Pa_IsStreamActive(handle_) != 1;
}

bool AudioStream::lost()
{
    if (!handle_ || !started_)
        return false;
    const bool dead = ended() || stalled();
    if (dead)
        letGo();
    return dead;
}

void AudioStream::letGo()
{
    if (jackServerGone(jackClient_)) {
        strand();
        return;
    }
    // The device went away under a server that is still there (or the
    // callbacks only stalled): the library can end the stream as usual. The
    // next open starts the library afresh, to find the device again.
    Pa_AbortStream(handle_);
    Pa_CloseStream(handle_);
    handle_ = nullptr;
    started_ = false;
    restartNeeded_ = true;
}

void AudioStream::strand()
{
    // A stream that died is never stopped, closed or shut down with the
    // library: with its server gone, the library would wait ten minutes for
    // it, or abort the program (see jackServerGone). It and what its callback
    // could reach are left in place until the program ends; the library is
    // not used again, and the next open says so.
    stranded_ = true;
    handle_ = nullptr;
    started_ = false;
    // Its last callback has finished with the engine (the same count ends a
    // recording): from here on the GUI thread may change what it read.
    EngineState& state = *feed_->state;
    for (int i = 0; i < 1000 && state.callbacksInFlight.load(std::memory_order_acquire) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    strandedFeed_ = std::move(feed_);
    strandedResampler_ = std::move(resampler_);
    strandedEngineBuffer_ = std::move(engineBuffer_);
    strandedFifo_ = std::move(fifo_);
}

const char* AudioStream::errorText(int code)
{
    if (code == kLost)
        return "the sound output was lost";
    if (code == kStranded)
        return "the sound server went away while in use; restart Obrelle to play through it again";
    return Pa_GetErrorText(code);
}

std::string AudioStream::describeError(int code)
{
    std::string text = errorText(code);
    if (code == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && host->errorText[0] != '\0')
            text += std::string(" (") + host->errorText + ")";
    }
    return text;
}

} // namespace obrelle
