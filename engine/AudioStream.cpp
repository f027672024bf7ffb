#include "engine/AudioStream.h"

#include "engine/AudioDevices.h"
#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/PortAudioLibrary.h"
#include "engine/Resampler.h"
#include "engine/ViewSnapshot.h"

#include <jack/jack.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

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
    if (portAudio().hostApiTypeIdToHostApiIndex(paJACK) < 0)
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

// The JACK server signals each client through a small shared file named by
// the server and the client. One whose client never closed (a stranded
// copy's) outlives its server, and a server started under the same name takes
// it over for a new client of the same name: the stranded copy's waiting
// thread would then take every other signal meant for the new one. Removing
// the name leaves the old thread on its old file, and the new client on one
// of its own.
void forgetJackClient(const std::string& client)
{
    if (client.empty())
        return;
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    if (!server || !*server)
        server = "default";
    const std::string name = "/dev/shm/jack_sem." + std::to_string(::getuid()) + "_" + server + "_" + client;
    ::unlink(name.c_str());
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
    if (initialized_ && portAudio().hostApiTypeIdToHostApiIndex(paJACK) >= 0 && portAudio().jackGetClientName(&name) == paNoError && name)
        jackClient_ = name;
    return result;
}

int AudioStream::restartLibrary()
{
    close();
    if (stranded_ || (initialized_ && jackServerGone(jackClient_))) {
        // This copy of the library can neither shut down nor find a server
        // started since: it is left as it is and a fresh copy takes over.
        stranded_ = true;
        forgetJackClient(jackClient_);
        if (!renewPortAudio())
            return kStranded;
        stranded_ = false;
        initialized_ = false;
        return initialize();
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
    if (stranded_ || restartNeeded_) {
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
    const PaDeviceIndex chosen = device >= 0 && device < portAudio().getDeviceCount() ? static_cast<PaDeviceIndex>(device)
                                                                            : portAudio().getDefaultOutputDevice();
    if (chosen == paNoDevice)
        return paDeviceUnavailable;
    const PaDeviceInfo* info = portAudio().getDeviceInfo(chosen);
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
    if ((atDeviceRate || portAudio().isFormatSupported(nullptr, &output, sampleRate) == paInvalidSampleRate) &&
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
    PaError result = portAudio().openStream(&stream, nullptr, &output, rate, hostFrames, paClipOff, grainCallback, feed.get());
    // Some devices say yes to a rate and then refuse it on opening.
    if (result == paInvalidSampleRate && rate == sampleRate && rate != info->defaultSampleRate)
        return openOnce(state, sampleRate, bitDepth, framesPerBuffer, device, true);
    if (result != paNoError)
        return result;
    portAudio().setStreamFinishedCallback(stream, streamFinished);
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
    const PaError result = portAudio().startStream(handle_);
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
    const PaError result = portAudio().stopStream(handle_);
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
    if (portAudio().isStreamStopped(handle_) != 1)
        portAudio().abortStream(handle_);
    portAudio().closeStream(handle_);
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
    return feed_->finished.load(std::memory_order_relaxed) || portAudio().isStreamActive(handle_) != 1;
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
    portAudio().abortStream(handle_);
    portAudio().closeStream(handle_);
    handle_ = nullptr;
    started_ = false;
    restartNeeded_ = true;
}

void AudioStream::strand()
{
    // A stream that died is never stopped, closed or shut down with the
    // library: with its server gone, the library would wait ten minutes for
    // it, or abort the program (see jackServerGone). It and what its callback
    // could reach are left in place until the program ends; this copy of the
    // library is not used again, and the next open starts a fresh one.
    stranded_ = true;
    handle_ = nullptr;
    started_ = false;
    // Its last callback has finished with the engine (the same count ends a
    // recording): from here on the GUI thread may change what it read.
    EngineState& state = *feed_->state;
    for (int i = 0; i < 1000 && state.callbacksInFlight.load(std::memory_order_acquire) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    strandedStreams_.push_back({std::move(feed_), std::move(resampler_), std::move(engineBuffer_), std::move(fifo_)});
    restartNeeded_ = true;
}

const char* AudioStream::errorText(int code)
{
    if (code == kLost)
        return "the sound output was lost";
    if (code == kStranded)
        return "the sound server went away while in use, too often to start the sound library afresh again; "
               "restart Obrelle to play through it again";
    return portAudio().getErrorText(code);
}

std::string AudioStream::describeError(int code)
{
    std::string text = errorText(code);
    if (code == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = portAudio().getLastHostErrorInfo();
        if (host && host->errorText && host->errorText[0] != '\0')
            text += std::string(" (") + host->errorText + ")";
    }
    return text;
}

} // namespace obrelle
