#include "engine/stream/AudioStream.h"

#include "engine/stream/AudioDevices.h"
#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/stream/JackOutput.h"
#include "engine/stream/PortAudioLibrary.h"
#include "engine/stream/Resampler.h"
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
    // Our JACK client joins a running server now; a device chosen there is
    // then found in the list at once.
    jackOutput().waitForFirstAttempt(std::chrono::milliseconds(2000));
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
    if (device == kJackDevice)
        return openJack(state, sampleRate, bitDepth, framesPerBuffer);
    if (stranded_ || restartNeeded_) {
        restartNeeded_ = false;
        const int restarted = restartLibrary();
        if (restarted != paNoError)
            return restarted;
    }
    int result = openOnce(state, sampleRate, bitDepth, framesPerBuffer, device);
    if (result != paNoError && device < 0 && !stranded_) {
        // The library lists devices once, when it starts: a device plugged in
        // since is found only by starting it afresh.
        if (restartLibrary() == paNoError)
            result = openOnce(state, sampleRate, bitDepth, framesPerBuffer, device);
    }
    if (result != paNoError && device < 0) {
        // Nothing from the library at all: the JACK server's playback, when
        // a server runs (looked for at once, waiting a moment at most).
        if (jackOutput().connected() || jackOutput().lookNow(std::chrono::milliseconds(1500)))
            return openJack(state, sampleRate, bitDepth, framesPerBuffer);
    }
    return result;
}

int AudioStream::makeFeed(EngineState& state, double sampleRate, double deviceRate, int32_t bitDepth,
                          int32_t framesPerBuffer, std::unique_ptr<StreamFeed>& feed,
                          std::unique_ptr<Resampler>& resampler)
{
    // Everything the callback uses is built here, on the GUI thread, before
    // any callback can reach it.
    const auto engineFrames = static_cast<unsigned long>(framesPerBuffer);
    feed = std::make_unique<StreamFeed>();
    feed->state = &state;
    feed->engineFrames = engineFrames;
    feed->frameBytes = bitDepth == kBitDepth16 ? 2 * sizeof(int16_t) : 2 * sizeof(int32_t);
    feed->deviceRate = deviceRate;
    resampler.reset();
    if (deviceRate != sampleRate) {
        resampler = std::make_unique<Resampler>(sampleRate, deviceRate, bitDepth != kBitDepth16, engineFrames);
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
    return paNoError;
}

int AudioStream::openJack(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer)
{
    JackOutput& jack = jackOutput();
    if (!jack.connected())
        return paDeviceUnavailable;
    const uint64_t losses = jack.serverLosses();
    std::unique_ptr<StreamFeed> feed;
    std::unique_ptr<Resampler> resampler;
    // Whatever the server's period, the engine runs in buffers of its own
    // size, at the sound's rate, converted to the server's when they differ.
    const int made = makeFeed(state, sampleRate, jack.rate(), bitDepth, framesPerBuffer, feed, resampler);
    if (made != paNoError)
        return made;
    processSynth().beginStream(sampleRate);
    processView();  // built here, not in the first cycle
    jack_ = true;
    jackLosses_ = losses;
    stallShown_ = false;
    deviceRate_ = jack.rate();
    feed_ = std::move(feed);
    resampler_ = std::move(resampler);
    return paNoError;
}

bool AudioStream::jackLost() const
{
    return jack_ && jackOutput().serverLosses() != jackLosses_;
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

    std::unique_ptr<StreamFeed> feed;
    std::unique_ptr<Resampler> resampler;
    const int made = makeFeed(state, sampleRate, rate, bitDepth, framesPerBuffer, feed, resampler);
    if (made != paNoError)
        return made;
    const auto engineFrames = static_cast<unsigned long>(framesPerBuffer);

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
    if (jack_) {
        if (jackLost() || !jackOutput().connected())
            return paDeviceUnavailable;
        jackOutput().start(feed_.get());
        started_ = true;
        stallShown_ = false;
        lastCallbacks_ = jackOutput().cycles();
        lastProgress_ = std::chrono::steady_clock::now();
        return paNoError;
    }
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
    if (jack_) {
        // Never waits on the server: the next cycle, if any, plays silence.
        jackOutput().stop();
        started_ = false;
        if (jackLost()) {
            letGo();
            return kLost;
        }
        return paNoError;
    }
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
    if (jack_) {
        jackOutput().stop();
        jack_ = false;
        started_ = false;
        return;
    }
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

bool AudioStream::stallBegan()
{
    if (!jack_ || !started_ || !jackOutput().connected())
        return false;
    const uint64_t cycles = jackOutput().cycles();
    const auto now = std::chrono::steady_clock::now();
    if (cycles != lastCallbacks_) {
        lastCallbacks_ = cycles;
        lastProgress_ = now;
        stallShown_ = false;
        return false;
    }
    if (stallShown_ || now - lastProgress_ <= kWatchdog)
        return false;
    stallShown_ = true;
    return true;
}

bool AudioStream::lost()
{
    if (jack_) {
        if (!started_ || !jackLost())
            return false;
        letGo();
        return true;
    }
    if (!handle_ || !started_)
        return false;
    const bool dead = ended() || stalled();
    if (dead)
        letGo();
    return dead;
}

void AudioStream::letGo()
{
    if (jack_) {
        // The client leaves the dead server and joins the next by itself;
        // the next open plays there.
        close();
        return;
    }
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
