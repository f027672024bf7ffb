// Opening, starting, stopping and discarding the output stream, and the output
// settings of the "Implosion Method" menu.
#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"

namespace obrelle {

void MurkwellWindow::openStream()
{
    lastStreamError = stream.open(engine, soundSampleRate(), outputBitDepth, framesPerBuffer,
                                  outputDeviceIndex());
    if (lastStreamError != 0) {
        showMessage("Error opening PA stream: " + AudioStream::describeError(lastStreamError));
        return;
    }
    streamReady = true;
    streamWasLost = false;
    startStream();
}

void MurkwellWindow::startStream()
{
    // After the output was lost, Start opens it again for the sound loaded.
    if (!streamRunning && !streamReady && streamWasLost && engine.totalSamples > 0) {
        openStream();
        return;
    }
    if (streamRunning || !streamReady)
        return;
    lastStreamError = stream.start();
    if (lastStreamError != 0) {
        // A stream that will not start (its device or server went away since
        // it was opened) is handled as a lost one: the next Start opens the
        // output afresh.
        stream.close();
        streamReady = false;
        streamWasLost = true;
        showMessage("error, cannot start audio stream");
        return;
    }
    streamRunning = true;
}

void MurkwellWindow::stopStream(bool endsRecording)
{
    if (!streamRunning)
        return;
    // A stream that has died is never stopped through the library, which
    // would wait minutes for a sound server that is gone.
    if (checkStream())
        return;
    lastStreamError = stream.stop();
    if (lastStreamError == AudioStream::kLost) {
        streamLost();
        return;
    }
    if (lastStreamError != 0)
        showMessage("error, cannot stop audio <shrug>");
    else
        streamRunning = false;
    if (endsRecording && engine.recording.load(std::memory_order_relaxed))
        endRecording(true);
}

bool MurkwellWindow::checkStream()
{
    if (!streamRunning)
        return false;
    if (stream.lost()) {
        streamLost();
        return true;
    }
    if (stream.stallBegan() && !closing)
        showMessage("The JACK server has stopped answering: nothing has played for over a second and a half. "
                    "Obrelle plays on as soon as it answers again.");
    return false;
}

void MurkwellWindow::streamLost()
{
    streamRunning = false;
    streamReady = false;
    streamWasLost = true;
    std::string text = "The sound output was lost: its device or sound server went away. "
                       "Start plays again once it is back.";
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
    streamReady = false;
    streamWasLost = false;
    switch (menuId) {
    case ids::output16Bit: outputBitDepth = kBitDepth16; break;
    case ids::output24Bit: outputBitDepth = kBitDepth24; break;
    case ids::buffer1: framesPerBuffer = 1; break;
    case ids::buffer2: framesPerBuffer = 2; break;
    case ids::buffer4: framesPerBuffer = 4; break;
    case ids::buffer8: framesPerBuffer = 8; break;
    case ids::buffer16: framesPerBuffer = 16; break;
    case ids::buffer32: framesPerBuffer = 32; break;
    case ids::buffer64: framesPerBuffer = 64; break;
    case ids::buffer128: framesPerBuffer = 128; break;
    case ids::buffer256: framesPerBuffer = 256; break;
    case ids::buffer512: framesPerBuffer = 512; break;
    case ids::buffer1024: framesPerBuffer = 1024; break;
    default: break;
    }
}

} // namespace obrelle
