#include "engine/stream/AudioStream.h"

#include "engine/stream/AudioDevices.h"
#include "engine/stream/FeedOutput.h"
#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/stream/JackOutput.h"
#include "engine/stream/PortAudioCallback.h"
#include "engine/stream/Resampler.h"
#include "engine/ViewSnapshot.h"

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

} // namespace

AudioStream::AudioStream() = default;

AudioStream::~AudioStream()
{
    close();
    if (initialized_)
        terminateAudioLibrary();
}

int AudioStream::initialize()
{
    // Our JACK client joins a running server now; a device chosen there is
    // then found in the list at once.
    jackOutput().waitForFirstAttempt(std::chrono::milliseconds(2000));
    const PaError result = initializeAudioLibrary();
    initialized_ = result == paNoError;
    return result;
}

int AudioStream::restartLibrary()
{
    close();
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
    live_ = false;
    return openAny(state, sampleRate, bitDepth, framesPerBuffer, device);
}

int AudioStream::openLive(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer,
                          int device, int inputDevice)
{
    close();
    if (!state.live)
        return paBadStreamPtr;
    live_ = true;
    inputDevice_ = inputDevice;
    // Obrelle's JACK client serves input and output together.
    if (inputDevice == kJackDevice)
        device = kJackDevice;
    else if (device == kJackDevice && inputDevice >= 0)
        return paBadIODeviceCombination;
    return openAny(state, sampleRate, bitDepth, framesPerBuffer, device);
}

std::size_t AudioStream::livePendingFrames(int32_t framesPerBuffer)
{
    return obrelle::livePendingFrames(JackOutput::kChunkFrames, static_cast<std::size_t>(framesPerBuffer));
}

int AudioStream::makeInput(double sampleRate, double deviceRate, int32_t bitDepth, int channels, StreamFeed& feed)
{
    const std::size_t chunk = JackOutput::kChunkFrames;
    inputResampler_.reset();
    inputBuffer_.reset();
    inputScratch_.reset();
    feed.liveInput = true;
    feed.inputChannels = channels;
    feed.inputChunk = chunk;
    if (deviceRate != sampleRate) {
        inputResampler_ = std::make_unique<Resampler>(deviceRate, sampleRate, bitDepth != kBitDepth16, chunk);
        if (!inputResampler_->error().empty())
            return paInvalidSampleRate;
        feed.inputCapacity = inputResampler_->maxOutputFrames();
        inputBuffer_ = std::make_unique<unsigned char[]>(feed.inputCapacity * feed.frameBytes);
        inputScratch_ = std::make_unique<unsigned char[]>(chunk * feed.frameBytes);
    }
    feed.inputConverter = inputResampler_.get();
    feed.inputBuffer = inputBuffer_.get();
    feed.inputScratch = inputScratch_.get();
    return paNoError;
}

int AudioStream::openAny(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer,
                         int device)
{
    if (device == kJackDevice)
        return openJack(state, sampleRate, bitDepth, framesPerBuffer);
    if (restartNeeded_) {
        restartNeeded_ = false;
        const int restarted = restartLibrary();
        if (restarted != paNoError)
            return restarted;
    }
    int result = openOnce(state, sampleRate, bitDepth, framesPerBuffer, device);
    if (result != paNoError && device < 0) {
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
                          std::unique_ptr<FeedOutput>& output)
{
    // Everything the callback uses is built here, on the GUI thread, before
    // any callback can reach it.
    feed = std::make_unique<StreamFeed>();
    feed->state = &state;
    feed->deviceRate = deviceRate;
    output = std::make_unique<FeedOutput>();
    if (!output->build(*feed, sampleRate, deviceRate, bitDepth, static_cast<unsigned long>(framesPerBuffer)))
        return paInvalidSampleRate;
    return paNoError;
}

int AudioStream::openJack(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer)
{
    JackOutput& jack = jackOutput();
    if (!jack.connected())
        return paDeviceUnavailable;
    const uint64_t losses = jack.serverLosses();
    std::unique_ptr<StreamFeed> feed;
    std::unique_ptr<FeedOutput> feedOutput;
    // Whatever the server's period, the engine runs in buffers of its own
    // size, at the sound's rate, converted to the server's when they differ.
    int made = makeFeed(state, sampleRate, jack.rate(), bitDepth, framesPerBuffer, feed, feedOutput);
    if (made == paNoError && live_)
        made = makeInput(sampleRate, jack.rate(), bitDepth, 2, *feed);
    if (made != paNoError)
        return made;
    processSynth().beginStream(sampleRate);
    processView();  // built here, not in the first cycle
    jack_ = true;
    jackLosses_ = losses;
    stallShown_ = false;
    deviceRate_ = jack.rate();
    feed_ = std::move(feed);
    output_ = std::move(feedOutput);
    return paNoError;
}

bool AudioStream::isConverting() const
{
    return output_ && output_->converting();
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

    PaStreamParameters input{};
    if (live_) {
        const PaDeviceIndex in = inputDevice_ >= 0 && inputDevice_ < Pa_GetDeviceCount()
                                     ? static_cast<PaDeviceIndex>(inputDevice_)
                                     : Pa_GetDefaultInputDevice();
        if (in == paNoDevice)
            return paDeviceUnavailable;
        const PaDeviceInfo* inInfo = Pa_GetDeviceInfo(in);
        if (!inInfo || inInfo->maxInputChannels < 1)
            return paInvalidDevice;
        input.device = in;
        input.channelCount = inInfo->maxInputChannels >= 2 ? 2 : 1;
        input.sampleFormat = output.sampleFormat;
        input.suggestedLatency = inInfo->defaultLowInputLatency;
        input.hostApiSpecificStreamInfo = nullptr;
        if (!atDeviceRate && rate == sampleRate &&
            Pa_IsFormatSupported(&input, &output, sampleRate) == paInvalidSampleRate && info->defaultSampleRate > 0)
            rate = info->defaultSampleRate;
    }

    std::unique_ptr<StreamFeed> feed;
    std::unique_ptr<FeedOutput> feedOutput;
    int made = makeFeed(state, sampleRate, rate, bitDepth, framesPerBuffer, feed, feedOutput);
    if (made == paNoError && live_)
        made = makeInput(sampleRate, rate, bitDepth, input.channelCount, *feed);
    if (made != paNoError)
        return made;
    const auto engineFrames = static_cast<unsigned long>(framesPerBuffer);

    processSynth().beginStream(sampleRate);
    processView();  // built here, not in the first callback
    // At the sound's rate the host is asked for the engine's buffers, so
    // that each callback is one engine buffer; converted, the device's
    // buffers do not match the engine's anyway, so the host picks.
    const unsigned long hostFrames = feedOutput->converting() ? paFramesPerBufferUnspecified : engineFrames;
    PaStream* stream = nullptr;
    PaError result = Pa_OpenStream(&stream, live_ ? &input : nullptr, &output, rate, hostFrames, paClipOff,
                                   grainCallback, feed.get());
    // Some devices say yes to a rate and then refuse it on opening.
    if (result == paInvalidSampleRate && rate == sampleRate && rate != info->defaultSampleRate)
        return openOnce(state, sampleRate, bitDepth, framesPerBuffer, device, true);
    if (result != paNoError)
        return result;
    Pa_SetStreamFinishedCallback(stream, streamFinished);
    handle_ = stream;
    deviceRate_ = rate;
    feed_ = std::move(feed);
    output_ = std::move(feedOutput);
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
    const PaError result = Pa_StopStream(handle_);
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
    // The device went away (or the callbacks only stalled): the library ends
    // the stream as usual. The next open starts the library afresh, to find
    // the device again.
    Pa_AbortStream(handle_);
    Pa_CloseStream(handle_);
    handle_ = nullptr;
    started_ = false;
    restartNeeded_ = true;
}

const char* AudioStream::errorText(int code)
{
    if (code == kLost)
        return "the sound output was lost";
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
