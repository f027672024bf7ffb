// The Record and Stop Recording commands, ending a recording, and saving a
// frozen live buffer, which asks for its file as Record does.
#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "engine/LiveSource.h"
#include "recording/FrozenSound.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <thread>

namespace obrelle {

namespace {

// A name typed without an extension is recorded as a ".wav" file. The dialog
// asked about replacing the name as typed, not this one, so ask here when a
// file of that name exists. False when the user keeps the old file.
bool settleRecordingPath(wxString& path)
{
    const wxString settled = MurkwellWindow::recordingPathFor(path);
    if (settled == path)
        return true;
    path = settled;
    if (!wxFileName::Exists(path))
        return true;
    wxMessageDialog question(nullptr, "\"" + path + "\" already exists. Do you want to replace it?", _("Message"),
                             wxYES_NO | wxNO_DEFAULT | wxCENTRE);
    return question.ShowModal() == wxID_YES;
}

// Asks for a WAV file to save to, titled `title`, in the folder recordings
// go to; with ".wav" added to a bare name and the question before replacing.
// Empty when the user cancels.
wxString askForWavPath(MurkwellWindow& window, const wxString& title)
{
    wxFileDialog dialog(&window, title, window.lastFolder(ids::record), wxEmptyString, "Wav Files (*.wav)|*.wav",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return {};
    // The path as the user chose it: a full path typed in the name field
    // names its own folder, which need not be the one the dialog showed.
    wxString path = dialog.GetPath();
    window.rememberFolder(ids::record, path);
    if (!settleRecordingPath(path))
        return {};
    return path;
}

} // namespace

wxString MurkwellWindow::recordingPathFor(const wxString& path)
{
    wxFileName name(path);
    if (name.HasExt())
        return path;
    name.SetExt("wav");
    return name.GetFullPath();
}

void MurkwellWindow::saveFrozenSound()
{
    if (!isFrozen()) {
        showMessage("Nothing is frozen: Freeze (F) holds the live buffer still, and then it can be saved.");
        return;
    }
    // The callback stops writing at its next buffer; the ring is read once
    // it has (or when nothing plays).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (isStreamRunning() && !live->frozen() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (isStreamRunning() && !live->frozen()) {
        showMessage("The live buffer has not stopped moving yet; try Save Frozen Sound again.");
        return;
    }
    if (live->heldFrames() == 0) {
        showMessage("The live buffer holds no sound yet: nothing was saved.");
        return;
    }
    const wxString path = askForWavPath(*this, _("Save Frozen Sound"));
    if (path.empty())
        return;
    std::string error;
    if (!isFrozen())
        showMessage("The live buffer was unfrozen meanwhile: nothing was saved.");
    else if (!obrelle::saveFrozenSound(engine, *live, std::string(path.fn_str()), soundSampleRate(), error))
        showMessage(error);
}

void MurkwellWindow::startRecording()
{
    if (!isStreamRunning()) {
        showMessage("Nothing to record...");
        return;
    }
    const wxString path = askForWavPath(*this, _("Save to File"));
    if (path.empty())
        return;
    std::string error;
    if (!startRecordingAt(path, error))
        showMessage(error);
}

bool MurkwellWindow::startRecordingAt(const wxString& path, std::string& error)
{
    if (!isStreamRunning()) {
        error = "Nothing to record...";
        return false;
    }
    // Asked again while recording: the current file ends, complete, and the
    // new one begins.
    if (recordingBackground)
        endRecording(true);
    if (!recorder.start(std::string(path.fn_str()), soundSampleRate(), outputBitDepthSetting(), error))
        return false;
    // The ring is in place before the callback can see the flag.
    engine.recordRing = &recorder.ring();
    engine.recordDropped = &recorder.dropped();
    engine.recording.store(true, std::memory_order_seq_cst);
    recordingBackground = true;
    Refresh(true);
    return true;
}

void MurkwellWindow::stopRecording()
{
    if (recordingBackground)
        endRecording(true);
}

std::string MurkwellWindow::endRecording(bool repaint)
{
    recordingBackground = false;
    engine.recording.store(false, std::memory_order_seq_cst);
    if (repaint)
        Refresh(true);
    // A callback that saw the flag set may still be copying its buffer (the
    // stream may be running): wait until none is, then close the file.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (engine.callbacksInFlight.load(std::memory_order_seq_cst) != 0 &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const RecordingResult result = recorder.finish();
    if (result.complete())
        return result.path;
    // While the window closes, the message waits until the window is hidden
    // and the stream is stopped (see onClose): a modal box here would run the
    // event loop in the middle of closing.
    const std::string problem = result.problem(soundSampleRate());
    if (closing)
        closingProblems.push_back(problem);
    else
        showMessage(problem);
    return {};
}

} // namespace obrelle
