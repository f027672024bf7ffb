// The Record and Stop Recording commands, and ending a recording.
#include "app/Messages.h"
#include "app/MurkwellWindow.h"

#include <wx/filedlg.h>
#include <wx/filename.h>

#include <chrono>
#include <thread>

namespace obrelle {

void MurkwellWindow::startRecording()
{
    if (!streamRunning) {
        showMessage("Nothing to record...");
        return;
    }
    wxFileDialog dialog(this, _("Save to File"), wxEmptyString, wxEmptyString, "Wav Files (*.wav)|*.wav",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // GetPath() can come back empty on GTK; the folder and the name do not.
    const wxString path = wxFileName(dialog.GetDirectory(), dialog.GetFilename()).GetFullPath();
    // Asked again while recording: the current file ends, complete, and the
    // new one begins.
    if (recordingBackground)
        endRecording(true);

    std::string error;
    if (!recorder.start(std::string(path.fn_str()), soundFileInfo->info.samplerate, outputBitDepth, error)) {
        showMessage(error);
        return;
    }
    // The ring is in place before the callback can see the flag.
    engine.recordRing = &recorder.ring();
    engine.recordDropped = &recorder.dropped();
    engine.recording.store(true, std::memory_order_seq_cst);
    recordingBackground = true;
    Refresh(true);
}

void MurkwellWindow::stopRecording()
{
    if (recordingBackground)
        endRecording(true);
}

void MurkwellWindow::endRecording(bool repaint)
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
    if (!result.complete())
        showMessage(result.problem());
}

void MurkwellWindow::onRecord(wxCommandEvent& event)
{
    startRecording();
    event.Skip();
}

void MurkwellWindow::onStopRecording(wxCommandEvent& event)
{
    stopRecording();
    event.Skip();
}

} // namespace obrelle
