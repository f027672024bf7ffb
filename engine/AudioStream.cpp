#include "engine/AudioStream.h"

#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/Resampler.h"

#include <portaudio.h>

#include <thread>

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
    // Terminating would wait for a lost stream the library still holds.
    if (initialized_ && !(releasing_ && releasing_->load()))
        Pa_Terminate();
}

int AudioStream::initialize()
{
    const PaError result = Pa_Initialize();
    initialized_ = result == paNoError;
    return result;
}

int AudioStream::restartLibrary()
{
    if (releasing_ && releasing_->load())
        return kStillReleasing;
    close();
    if (initialized_)
        Pa_Terminate();
    return initialize();
}

int AudioStream::open(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer, int device)
{
    close();
    if (releasing_ && releasing_->load())
        return kStillReleasing;
    if (restartNeeded_) {
        const int restarted = restartLibrary();
        if (restarted != paNoError)
            return restarted;
        restartNeeded_ = false;
    }
    int result = openOnce(state, sampleRate, bitDepth, framesPerBuffer, device);
    if (result != paNoError && device < 0) {
        // The library lists devices and sound servers once, when it starts: a
        // server started since, or one restarted, is found only by starting
        // it afresh.
        if (restartLibrary() == paNoError)
            result = openOnce(state, sampleRate, bitDepth, framesPerBuffer, device);
    }
    return result;
}

int AudioStream::openOnce(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer, int device)
{
    if (!initialized_)
        return paNotInitialized;
    const PaDeviceIndex chosen = device >= 0 ? static_cast<PaDeviceIndex>(device) : Pa_GetDefaultOutputDevice();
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
    if (Pa_IsFormatSupported(nullptr, &output, sampleRate) == paInvalidSampleRate && info->defaultSampleRate > 0)
        rate = info->defaultSampleRate;

    // Everything the callback uses is built here, on the GUI thread, before
    // any callback can reach it.
    const auto engineFrames = static_cast<unsigned long>(framesPerBuffer);
    auto feed = std::make_unique<StreamFeed>();
    feed->state = &state;
    feed->engineFrames = engineFrames;
    feed->frameBytes = bitDepth == kBitDepth16 ? 2 * sizeof(int16_t) : 2 * sizeof(int32_t);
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
    // At the sound's rate the host is asked for the engine's buffers, so
    // that each callback is one engine buffer; converted, the device's
    // buffers do not match the engine's anyway, so the host picks.
    const unsigned long hostFrames = resampler ? paFramesPerBufferUnspecified : engineFrames;
    PaStream* stream = nullptr;
    PaError result = Pa_OpenStream(&stream, nullptr, &output, rate, hostFrames, paClipOff, grainCallback, feed.get());
    if (result != paNoError)
        return result;
    Pa_SetStreamFinishedCallback(stream, streamFinished);
    handle_ = stream;
    request_ = OpenRequest{&state, sampleRate, bitDepth, framesPerBuffer, device};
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
    PaError result = Pa_StartStream(handle_);
    if (result != paNoError && request_.state) {
        // Its server may have gone (and come back) while it stood stopped.
        const OpenRequest again = request_;
        close();
        result = restartLibrary();
        if (result == paNoError)
            result = openOnce(*again.state, again.sampleRate, again.bitDepth, again.framesPerBuffer, again.device);
        if (result == paNoError)
            result = Pa_StartStream(handle_);
    }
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
            abandon();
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
        abandon();
    return dead;
}

void AudioStream::abandon()
{
    // The library's stop and abort wait for the stream's own thread to
    // confirm, and a stream whose sound server has gone never does: the wait
    // ends only at the library's own time limit, minutes later. So the wait
    // happens here, on a thread of its own, holding what the stream's
    // callback could still reach until the library lets go of it.
    auto releasing = std::make_shared<std::atomic<bool>>(true);
    releasing_ = releasing;
    PaStream* dead = handle_;
    handle_ = nullptr;
    started_ = false;
    restartNeeded_ = true;
    std::thread([dead, releasing, feed = std::move(feed_), resampler = std::move(resampler_),
                 engineBuffer = std::move(engineBuffer_), fifo = std::move(fifo_)]() mutable {
        Pa_AbortStream(dead);
        Pa_CloseStream(dead);
        fifo.reset();
        engineBuffer.reset();
        resampler.reset();
        feed.reset();
        releasing->store(false);
    }).detach();
}

const char* AudioStream::errorText(int code)
{
    if (code == kLost)
        return "the sound output was lost";
    if (code == kStillReleasing)
        return "the sound output that was lost is still being released; try again in a few minutes";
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
