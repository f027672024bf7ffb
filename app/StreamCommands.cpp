// Opening, starting, stopping and discarding the output stream, and the output
// settings of the "Implosion Method" menu: the sound output does the work and
// says what happened; the window shows it and does its own part.
#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "display/Waveform.h"
#include "engine/LiveSource.h"
#include "engine/ViewSnapshot.h"
#include "engine/stream/AudioDevices.h"
#include "source/SoundFileInfo.h"

#include <cmath>

namespace obrelle {

namespace {

void show(const OutputReport& report)
{
    if (!report.message.empty())
        showMessage(report.message);
}

} // namespace

void MurkwellWindow::openStream()
{
    show(soundOutput.open(engine, soundSampleRate()));
}

namespace {

// The engine's rate for an input that gives none of its own.
constexpr int kFallbackLiveRate = 48000;

} // namespace

void MurkwellWindow::startLiveInput()
{
    // As a load does: the sound stops, and a recording under way ends once
    // the new source is in.
    stopStream(false);
    if (isStreamRunning())
        return;
    soundOutput.soundReplaced();
    // The engine runs at the input's own rate, so that nothing is converted
    // on the way in where the input allows.
    const int rate = inputDeviceRate(inputDeviceKey, kFallbackLiveRate);
    const int64_t ring = LiveSource::ringFramesFor(liveBufferSeconds, rate);
    if (!live)
        live = std::make_unique<LiveSource>();
    engine.samples16.reset();
    engine.samples32.reset();
    const bool made = live->prepare(engine, controlValues(), ring, outputBitDepthSetting(),
                                    AudioStream::livePendingFrames(framesPerBufferSetting()),
                                    std::llround(LiveSource::kSeamSeconds * rate)) &&
                      processView().overview.prepare(ring);
    if (!made) {
        clearWaveform();
        showLiveState();
        showMessage(wxString::Format("There is not enough memory for a live buffer of %d seconds; choose a shorter "
                                     "one in Implosion Method > Live Buffer Length.",
                                     liveBufferSeconds));
        return;
    }
    soundFileInfo->info = SF_INFO{};
    soundFileInfo->info.samplerate = rate;
    soundFileInfo->info.channels = 2;
    soundFileInfo->info.frames = ring;
    soundFileInfo->name = "Live Input";
    if (engine.recording.load(std::memory_order_relaxed))
        endRecording(false);
    // The bare lanes: the live view draws the buffer over them as it fills.
    waveformView->SetBitmap(drawWaveformBitmap(WaveformSummary{}));
    showLiveState();
    show(soundOutput.openLive(engine, rate, inputDeviceKey));
}

void MurkwellWindow::startStream()
{
    show(soundOutput.start(engine, soundSampleRate()));
}

void MurkwellWindow::stopStream(bool endsRecording)
{
    if (!soundOutput.running())
        return;
    // A stream that has died is never stopped through the library, which
    // would wait minutes for a sound server that is gone.
    if (checkStream())
        return;
    const OutputReport stopped = soundOutput.stop();
    if (stopped.event == OutputEvent::lost) {
        streamLost();
        return;
    }
    show(stopped);
    if (endsRecording && engine.recording.load(std::memory_order_relaxed))
        endRecording(true);
}

bool MurkwellWindow::checkStream()
{
    const OutputReport checked = soundOutput.check();
    if (checked.event == OutputEvent::lost) {
        streamLost();
        return true;
    }
    if (checked.event == OutputEvent::stalled && !closing)
        show(checked);
    return false;
}

void MurkwellWindow::streamLost()
{
    std::string text = soundOutput.markLost().message;
    // What was recorded is all there is: the file is ended and complete.
    if (engine.recording.load(std::memory_order_relaxed)) {
        const std::string ended = endRecording(true);
        if (!ended.empty())
            text += "\n" + recordingEndedText(ended, "there");
    }
    if (closing)
        closingProblems.push_back(text);
    else
        showMessage(text);
}

void MurkwellWindow::invalidateStream(int menuId)
{
    // A recording under way ends with the sound; the user is told where it is.
    const bool wasRecording = engine.recording.load(std::memory_order_relaxed);
    stopStream(false);
    if (wasRecording && recordingBackground) {
        const std::string ended = endRecording(true);
        if (!ended.empty())
            showMessage(recordingEndedText(ended, "when the output settings changed"));
    }
    clearWaveform();
    OutputSettings settings = soundOutput.settings();
    if (menuId == ids::output16Bit)
        settings.bitDepth = kBitDepth16;
    if (menuId == ids::output24Bit)
        settings.bitDepth = kBitDepth24;
    for (const auto& size : ids::kBufferSizeItems)
        if (menuId == size.id)
            settings.framesPerBuffer = size.frames;
    soundOutput.setSettings(settings);
}

void MurkwellWindow::discardStream()
{
    soundOutput.discard();
}

} // namespace obrelle
