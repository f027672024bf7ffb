// Choosing a sound file and loading it: read, set the engine for it, draw its
// overview and start playing it.
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "source/SoundReader.h"

#include <wx/filedlg.h>

namespace obrelle {

namespace {

const char* const kAudioFileTypes =
    "Audio Files|*.wav;*.aif;*.aiff;*.aifc;*.dec;*.au;*.snd;*.raw;*.paf;*.iff;*.svx;*.sf;*.w64|"
    "Microsoft WAV (*.wav)|*.wav|Apple AIFF (*.aif, *.aiff, *.aifc)|*.aif;*.aiff;*.aifc|All Files (*.*)|*.*";

} // namespace

void MurkwellWindow::browseForAudio()
{
    wxFileDialog dialog(this, _("Choose an audio file"), wxEmptyString, wxEmptyString, kAudioFileTypes,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
    dialog.SetFilterIndex(0);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // The chosen file's own path: a path typed or a recent file picked may lie
    // outside the folder the dialog was showing.
    loadSourceSound(dialog.GetPath());
}

void MurkwellWindow::loadSourceSound(const wxString& path)
{
    if (streamRunning) {
        lastStreamError = stream.stop();
        if (lastStreamError != 0) {
            // The callback may still be reading the samples: keep them, give up.
            showMessage("error, cannot stop audio <shrug>");
            return;
        }
        streamRunning = false;
    }
    engine.samples16.reset();
    engine.samples32.reset();
    streamReady = false;

    SoundFileInfo& sf = *soundFileInfo;
    sf.info = SF_INFO{};
    sf.info.format = 0;
    sf.readStartFrame = 0;
    sf.handle = sf_open(path.fn_str(), SFM_READ, &sf.info);
    if (!sf.handle) {
        showMessage("Error opening file. Unsupported file format?");
        return;
    }

    SourceSound sound;
    const ReadStatus status = readSoundFrames(sf.handle, sf.info, outputBitDepth, sound);
    if (status == ReadStatus::ok) {
        sf.info.channels = 2;
        sf.info.frames = sound.frames;  // what the file delivered
        engine.samples16 = std::move(sound.samples16);
        engine.samples32 = std::move(sound.samples32);
        prepareForSound(engine, controlValues(), sf.info.frames, outputBitDepth);
        // A recording under way ends here, complete; the normal face returns
        // at the next repaint.
        if (engine.recording.load(std::memory_order_relaxed))
            endRecording(false);
        drawWaveform();
        openStream();
    } else {
        showMessage(readStatusMessage(status));
    }

    const int closed = sf_close(sf.handle);
    sf.handle = nullptr;
    if (closed != 0)
        showMessage("Error Closing File");
}

} // namespace obrelle
