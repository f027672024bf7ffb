/*
 * Drives one AudioStream through opening, starting, stopping and loss, and turns each outcome into
 * an OutputReport of an event and a message for the user. Three flags carry the state between
 * calls: ready_ (a stream is open and may start), running_ (it plays) and lost_ (its device or
 * server went away). open and openLive open the stream with the stored settings and then go
 * through start, and start itself reopens the stream after a loss. live_, inputKey_ and soundRate_
 * are kept so that such a reopening repeats the last kind of open. setSettings and soundReplaced
 * only clear ready_, so the stream must be opened again before it can play.
 */
#include "engine/stream/SoundOutput.h"

#include "engine/stream/AudioDevices.h"

#include <portaudio.h>

namespace obrelle {

bool SoundOutput::initialize()
{
    lastError_ = stream_.initialize();
    return lastError_ == 0;
}

OutputReport SoundOutput::open(EngineState& state, int soundRate)
{
    // Cleared first so that a reopen after a loss takes this path, not openLive.
    live_ = false;
    soundRate_ = soundRate;
    lastError_ = stream_.open(state, soundRate, settings_.bitDepth, settings_.framesPerBuffer, deviceIndex());
    if (lastError_ != 0)
        return {OutputEvent::openFailed, "Error opening PA stream: " + AudioStream::describeError(lastError_)};
    ready_ = true;
    lost_ = false;
    return start(state, soundRate);
}

namespace {

std::string inputName(const std::string& key)
{
    // An empty key stands for the default input device, named so in the messages.
    return key.empty() ? std::string("Default") : key;
}

} // namespace

OutputReport SoundOutput::openLive(EngineState& state, int soundRate, const std::string& inputKey)
{
    live_ = true;
    inputKey_ = inputKey;
    soundRate_ = soundRate;
    const int input = findInputDevice(inputKey);
    // An empty key asks for the default input, so only a named key that is not found fails here;
    // lost_ is set so that the next start tries openLive again with the same key.
    if (!inputKey.empty() && input < 0) {
        lastError_ = -1;
        ready_ = false;
        lost_ = true;
        return {OutputEvent::openFailed,
                "The input device \"" + inputKey + "\" is not there. Live Input works again once it is back."};
    }
    lastError_ = stream_.openLive(state, soundRate, settings_.bitDepth, settings_.framesPerBuffer, deviceIndex(),
                                  input);
    if (lastError_ == paBadIODeviceCombination) {
        ready_ = false;
        return {OutputEvent::openFailed, "The live input \"" + inputName(inputKey) +
                                             "\" cannot play through JACK, where the sound output is: choose "
                                             "Obrelle's JACK inputs as the input device, or an output device "
                                             "outside JACK."};
    }
    if (lastError_ != 0) {
        ready_ = false;
        return {OutputEvent::openFailed, "Error opening the live input \"" + inputName(inputKey) +
                                             "\": " + AudioStream::describeError(lastError_)};
    }
    ready_ = true;
    lost_ = false;
    return start(state, soundRate);
}

OutputReport SoundOutput::start(EngineState& state, int soundRate)
{
    // After the output was lost, Start opens it again: a live stream for the
    // live source, otherwise for the sound loaded.
    if (!running_ && !ready_ && lost_ && live_ && state.live)
        return openLive(state, soundRate, inputKey_);
    if (!running_ && !ready_ && lost_ && state.totalSamples > 0)
        return open(state, soundRate);
    // Already playing, or no open stream and nothing to reopen: an empty report, nothing done.
    if (running_ || !ready_)
        return {};
    soundRate_ = soundRate;
    lastError_ = stream_.start();
    if (lastError_ != 0) {
        // A stream that will not start (its device or server went away since
        // it was opened) is handled as a lost one: the next Start opens the
        // output afresh.
        stream_.close();
        ready_ = false;
        lost_ = true;
        return {OutputEvent::startFailed, "error, cannot start audio stream"};
    }
    running_ = true;
    return {OutputEvent::started, {}};
}

OutputReport SoundOutput::stop()
{
    if (!running_)
        return {};
    lastError_ = stream_.stop();
    // A stream that went away while stopping is treated like any lost output, so the next start
    // reopens it.
    if (lastError_ == AudioStream::kLost)
        return markLost();
    if (lastError_ != 0)
        return {OutputEvent::stopFailed, "error, cannot stop audio <shrug>"};
    running_ = false;
    return {OutputEvent::stopped, {}};
}

OutputReport SoundOutput::check()
{
    if (!running_)
        return {};
    if (stream_.lost())
        return markLost();
    // A stall leaves the flags as they are: the stream stays running and plays on when the server
    // answers.
    if (stream_.stallBegan())
        return {OutputEvent::stalled,
                "The JACK server has stopped answering: nothing has played for over a second and a half. "
                "Obrelle plays on as soon as it answers again."};
    return {};
}

OutputReport SoundOutput::markLost()
{
    running_ = false;
    ready_ = false;
    lost_ = true;
    if (live_)
        return {OutputEvent::lost, "The live input \"" + inputName(inputKey_) +
                                       "\" or the sound output was lost: a device or sound server went away. "
                                       "Live Input works again once it is back."};
    return {OutputEvent::lost, "The sound output was lost: its device or sound server went away. "
                               "Start plays again once it is back."};
}

void SoundOutput::soundReplaced()
{
    ready_ = false;
}

void SoundOutput::setSettings(const OutputSettings& settings)
{
    ready_ = false;
    lost_ = false;
    settings_ = settings;
}

void SoundOutput::discard()
{
    // A stream that failed to stop is left alone.
    if (!running_)
        stream_.close();
}

void SoundOutput::close()
{
    stream_.close();
}

void SoundOutput::rescanDevices()
{
    // Initialising the library again would close an open stream.
    if (!stream_.isOpen())
        stream_.rescanDevices();
}

int SoundOutput::deviceIndex() const
{
    // Found anew from the settings' key at each call rather than stored.
    return findOutputDevice(settings_.deviceKey);
}

} // namespace obrelle
