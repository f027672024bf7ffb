// Choosing a sound file and loading it: read, set the engine for it, draw its
// overview and start playing it.
#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "source/SoundFileInfo.h"
#include "source/SoundReader.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/progdlg.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace obrelle {

namespace {

const char* const kAudioFileTypes =
    "Audio Files|*.wav;*.aif;*.aiff;*.aifc;*.dec;*.au;*.snd;*.raw;*.paf;*.iff;*.svx;*.sf;*.w64|"
    "Microsoft WAV (*.wav)|*.wav|Apple AIFF (*.aif, *.aiff, *.aifc)|*.aif;*.aiff;*.aifc|All Files (*.*)|*.*";

// Shows how far a long load has come and lets the user cancel it. A load
// that is over within half a second never shows it. Driven by the reader
// between chunks, on the GUI thread: the dialog's updates let it repaint and
// see the Cancel button while the window itself is disabled.
class LoadProgress {
public:
    LoadProgress(wxWindow* parent, const wxString& path) : parent_(parent), path_(path) {}

    bool operator()(int64_t done, int64_t announced)
    {
        const Clock::time_point now = Clock::now();
        if (!dialog_) {
            if (now - began_ < kQuietTime)
                return true;
            dialog_ = std::make_unique<wxProgressDialog>(
                _("Loading"), wxString::Format(_("Reading %s"), wxFileName(path_).GetFullName()), kRange, parent_,
                wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME);
        } else if (now - updated_ < kUpdateInterval) {
            return true;
        }
        updated_ = now;
        // Short of the end: reaching it would close the dialog under the reader.
        const auto value = static_cast<int>(static_cast<double>(kRange) * static_cast<double>(done) /
                                            static_cast<double>(announced));
        return dialog_->Update(std::min(value, kRange - 1));
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRange = 1000;
    static constexpr std::chrono::milliseconds kQuietTime{500};
    static constexpr std::chrono::milliseconds kUpdateInterval{50};

    wxWindow* parent_;
    wxString path_;
    Clock::time_point began_ = Clock::now();
    Clock::time_point updated_;
    std::unique_ptr<wxProgressDialog> dialog_;
};

} // namespace

int MurkwellWindow::soundSampleRate() const
{
    return soundFileInfo->info.samplerate;
}

int64_t MurkwellWindow::soundFrames() const
{
    return soundFileInfo->info.frames;
}

const std::string& MurkwellWindow::soundName() const
{
    return soundFileInfo->name;
}

void MurkwellWindow::browseForAudio()
{
    wxFileDialog dialog(this, _("Choose an audio file"), lastFolder(ids::browseForAudio), wxEmptyString, kAudioFileTypes,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
    dialog.SetFilterIndex(0);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // The chosen file's own path: a path typed or a recent file picked may lie
    // outside the folder the dialog was showing.
    rememberFolder(ids::browseForAudio, dialog.GetPath());
    loadSourceSound(dialog.GetPath());
}

void MurkwellWindow::loadSourceSound(const wxString& path)
{
    // The recording under way, if any, ends only once the new sound is in.
    stopStream(false);
    if (isStreamRunning()) {
        // The callback may still be reading the samples: keep them, give up.
        return;
    }
    engine.samples16.reset();
    engine.samples32.reset();
    soundOutput.soundReplaced();

    SoundFileInfo& sf = *soundFileInfo;
    sf.info = SF_INFO{};
    sf.info.format = 0;
    sf.readStartFrame = 0;
    std::string reason;
    sf.handle = openSoundFile(std::string(path.fn_str()), sf.info, reason);
    if (!sf.handle) {
        clearWaveform();
        showMessage("Error opening file. Unsupported file format?");
        return;
    }

    SourceSound sound;
    ReadStatus status;
    {
        LoadProgress progress(this, path);
        status = readSoundFrames(sf.handle, sf.info, outputBitDepthSetting(), sound,
                                 [&progress](int64_t done, int64_t announced) { return progress(done, announced); });
    }
    if (status == ReadStatus::ok) {
        sf.info.channels = 2;
        sf.info.frames = sound.frames;  // what the file delivered
        engine.samples16 = std::move(sound.samples16);
        engine.samples32 = std::move(sound.samples32);
        prepareForSound(engine, controlValues(), sf.info.frames, outputBitDepthSetting());
        // A recording under way ends here, complete; the normal face returns
        // at the next repaint.
        if (engine.recording.load(std::memory_order_relaxed))
            endRecording(false);
        sf.name = wxFileName(path).GetFullName().utf8_string();
        drawWaveform();
        showLiveState();
        openStream();
    } else {
        clearWaveform();
        // A cancelled load says nothing: the user asked for it, and the
        // window shows no sound, as after any failed load.
        if (status != ReadStatus::cancelled)
            showMessage(readStatusMessage(status));
    }

    const int closed = sf_close(sf.handle);
    sf.handle = nullptr;
    if (closed != 0)
        showMessage("Error Closing File");
}

} // namespace obrelle
