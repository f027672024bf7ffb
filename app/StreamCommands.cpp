// Opening, starting, stopping and discarding the output stream, and the output
// settings of the "Implosion Method" menu.
#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"

namespace obrelle {

void MurkwellWindow::openStream()
{
    lastStreamError = stream.open(engine, soundFileInfo->info.samplerate, outputBitDepth, framesPerBuffer,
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
        showMessage("error, cannot start audio stream");
        return;
    }
    streamRunning = true;
}

void MurkwellWindow::stopStream()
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
    if (engine.recording.load(std::memory_order_relaxed))
        endRecording(true);
}

bool MurkwellWindow::checkStream()
{
    if (!streamRunning || !stream.lost())
        return false;
    streamLost();
    return true;
}

void MurkwellWindow::streamLost()
{
    streamRunning = false;
    streamReady = false;
    streamWasLost = true;
    // What was recorded is all there is: the file is ended and complete.
    if (engine.recording.load(std::memory_order_relaxed))
        endRecording(true);
    const std::string text = "The sound output was lost: its device or sound server went away. "
                             "Start plays again once it is back.";
    if (closing)
        closingProblems.push_back(text);
    else
        showMessage(text);
}

void MurkwellWindow::invalidateStream(int menuId)
{
    stopStream();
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
