// Opening, starting, stopping and discarding the output stream, and the output
// settings of the "Implosion Method" menu: the sound output does the work and
// says what happened; the window shows it and does its own part.
#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"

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
