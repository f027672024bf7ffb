// The main window: it owns everything of the run, from the engine state shared
// with the audio callback to the pictures, controls and preset names.
#pragma once

#include "engine/EngineState.h"
#include "engine/stream/SoundOutput.h"
#include "presets/PresetFile.h"
#include "recording/Recorder.h"
#include "settings/Settings.h"

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

namespace obrelle {

class ControlPanel;
class LiveSource;
class LiveViewPanel;
class MidiWiring;
class OscWiring;
struct SoundFileInfo;  // the loader's record, source/SoundFileInfo.h

class MurkwellWindow : public wxFrame {
public:
    MurkwellWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                   const wxSize& size, long style);
    ~MurkwellWindow() override;

    bool initWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                    const wxSize& size, long style);
    void buildMenusAndControls();

    // Sound path.
    void openStream();
    void startStream();
    // Stops the sound; a recording under way ends too unless !endsRecording.
    void stopStream(bool endsRecording = true);
    void invalidateStream(int menuId);
    // Polled by the GUI timer: when the running stream has died, ends any
    // recording, returns the face to normal and says so. True if it had.
    bool checkStream();
    // The stream has died: the recording ends, the face returns, a message.
    void streamLost();
    void browseForAudio();
    void loadSourceSound(const wxString& path);
    void drawWaveform();
    // Back to the empty view (the cloud picture): no sound is loaded.
    void clearWaveform();

    // Live input: the source becomes the last seconds of the input device
    // chosen (a rolling buffer), until a sound file is loaded.
    void startLiveInput();
    bool isLive() const { return engine.live != nullptr; }
    // Freeze and Unfreeze the live buffer (nothing without live input).
    void toggleFreeze();
    bool isFrozen() const;
    // Asks for a file and writes the frozen live buffer there.
    void saveFrozenSound();
    // The live input's settings: the device key (empty: the default input)
    // and the buffer's length in seconds.
    const std::string& inputDeviceSetting() const { return inputDeviceKey; }
    int32_t liveBufferSetting() const { return liveBufferSeconds; }
    wxMenu* inputDeviceMenu() const { return inputMenu; }
    // The live source (null before the first Live Input).
    const LiveSource* liveSource() const { return live.get(); }

    // Recording.
    void startRecording();
    void stopRecording();
    // Records into `path` as Record does once its dialog has answered; false,
    // with the reason, when the recording cannot start.
    bool startRecordingAt(const wxString& path, std::string& reason);
    // The file a recording named `path` goes to: ".wav" added to a bare name.
    static wxString recordingPathFor(const wxString& path);
    // Ends the recording under way; `repaint` asks for the normal face at once.
    // Returns the file's path when it ended complete, otherwise "" (what went
    // wrong has then been said).
    std::string endRecording(bool repaint);
    bool isRecording() const { return recordingBackground; }

    // Apply operations: the engine field from the value, and with
    // updateControls the parameter's controls moved to it (the control
    // panel's, by each parameter's name).
    void applyStart(int32_t value, bool updateControls);
    void applyEnd(int32_t value, bool updateControls);
    void applyGrainRate(int32_t value, bool updateControls);
    void applyGrainSize(int32_t value, bool updateControls);
    void applyBufferRate(int32_t value, bool updateControls);
    void applyScanRate(int32_t value, bool updateControls);
    void applyJitter(int32_t value, bool updateControls);
    void applyAmpLevel(int32_t value, bool updateControls);

    // Presets.
    void loadPresets();
    // Saves `change`, just made to the list, into the preset file as it is
    // now; the list then shows what the file holds.
    void savePresets(const PresetChange& change);
    void applyPreset(wxString name);
    void addPreset();
    void removePreset();
    const wxArrayString& presetNameList() const { return presetNames; }
    wxChoice* presetControl() const { return presetChoice; }

    // Indicators of the face.
    void setClipIndicator(bool lit);
    void setLimiterIndicator(bool on);
    void toggleLimiter();

    // Help menu.
    void openFaqPage();
    void openProductSite();
    void showAboutBox();

    // The eight value copies as one record.
    ControlValues controlValues() const;
    // Stores all eight copies and applies them, moving the controls.
    void setControlValues(const ControlValues& values);
    // The sliders and fields of the eight parameters, and their values.
    ControlPanel& controls() const { return *controlPanel; }

    // The loaded sound's rate and length in frames (0 before any).
    int soundSampleRate() const;
    int64_t soundFrames() const;
    // The loaded sound's file name, "Live Input", or empty.
    const std::string& soundName() const;

    // Read-only views for tests and the paint code.
    const EngineState& engineState() const { return engine; }
    EngineState& engineState() { return engine; }
    bool isStreamRunning() const { return soundOutput.running(); }
    bool isStreamReady() const { return soundOutput.ready(); }
    int32_t outputBitDepthSetting() const { return soundOutput.settings().bitDepth; }
    int32_t framesPerBufferSetting() const { return soundOutput.settings().framesPerBuffer; }
    // The chosen output device's key ("host API / device name"); empty: Default.
    const std::string& outputDeviceSetting() const { return soundOutput.settings().deviceKey; }
    // The library's index of the chosen device now, -1 for the default device.
    int outputDeviceIndex() const { return soundOutput.deviceIndex(); }
    wxMenu* outputDeviceMenu() const { return deviceMenu; }
    // The folder a file dialog opens in: the one of the file last chosen there.
    const wxString& lastFolder(int dialogMenuId) const;
    void rememberFolder(int dialogMenuId, const wxString& chosenFile);
    const wxString& programDirectory() const { return programDir; }
    wxStaticBitmap* waveform() const { return waveformView; }
    const wxBitmap& cloudPicture() const { return cloudBitmap; }

    // Paints the face and indicators as onPaint does, on any device context.
    void paintFace(wxDC& dc) const;

    // The live view over the waveform, and the face's signs of the cloud.
    LiveViewPanel* liveViewPanel() const { return liveView; }
    // MIDI learn and the MIDI input (none before initWindow has run).
    MidiWiring* midi() const { return midiWiring.get(); }
    // OSC control (none before initWindow has run).
    OscWiring* osc() const { return oscWiring.get(); }

private:
    // Event handlers.
    void onPaint(wxPaintEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onBrowseForAudio(wxCommandEvent& event);
    void onOutputSetting(wxCommandEvent& event);
    void onStartGrains(wxCommandEvent& event);
    void onStopGrains(wxCommandEvent& event);
    void onHelp(wxCommandEvent& event);
    void onWebsite(wxCommandEvent& event);
    void onAbout(wxCommandEvent& event);
    void onPresetChosen(wxCommandEvent& event);
    void onRecord(wxCommandEvent& event);
    void onStopRecording(wxCommandEvent& event);
    void onClipTimer(wxTimerEvent& event);
    void onOutputDevice(wxCommandEvent& event);
    void onMenuOpen(wxMenuEvent& event);
    void onLiveInput(wxCommandEvent& event);
    void onSaveFrozenSound(wxCommandEvent& event);
    void onFreeze(wxCommandEvent& event);
    void onInputDevice(wxCommandEvent& event);
    void onLiveBufferLength(wxCommandEvent& event);

    // Settings kept between runs: read before the menus are built (so they
    // show them checked); whenever one changes, what changed is saved, and
    // the keys of `alsoWrite` (SettingKey bits) with it.
    void restoreSettings();
    void saveSettings(unsigned alsoWrite = 0);
    // Lists "Default" and the devices the library knows now, the chosen one checked.
    void fillDeviceMenu();
    void fillInputMenu();
    // The Freeze item says what choosing it does, and the items that need a
    // live or frozen buffer are offered only then.
    void showLiveState();
    // After an output setting changed: the old stream will never play again.
    void discardStream();
    void onClose(wxCloseEvent& event);

    // Ends the recording at once if it has lost sound (timer, GUI thread).
    void checkRecording();

    void buildMenus();
    void buildControls();
    void buildLiveView();
    void paintLiveSigns(wxDC& dc) const;
    void loadPictures();

    wxStaticBitmap* waveformView = nullptr;
    LiveViewPanel* liveView = nullptr;
    wxBitmap cloudBitmap;
    wxBitmap backgroundBitmap;
    wxBitmap clipOffBitmap;
    wxBitmap clipOnBitmap;
    wxBitmap clipMaskBitmap;
    wxBitmap limiterOffBitmap;
    wxBitmap limiterOnBitmap;
    wxBitmap limiterMaskBitmap;
    wxBitmap recordingBackgroundBitmap;
    std::unique_ptr<ControlPanel> controlPanel;
    wxChoice* presetChoice = nullptr;
    wxArrayString presetNames;
    std::vector<Preset> presetList;
    std::unique_ptr<SoundFileInfo> soundFileInfo;
    EngineState engine;
    // The stream, its state and the output settings.
    SoundOutput soundOutput;
    bool recordingBackground = false;
    wxString programDir;

    // The recording under way, if any: its ring, writer thread and file.
    Recorder recorder;

    // The file dialogs' folders, what the file holds of this copy's settings
    // (what it read or saved last), and what the settings file's reading left
    // to tell the user.
    wxString browseFolder;
    wxString recordFolder;
    std::string settingsFile;
    Settings settingsSaved;
    wxString settingsNote;
    bool settingsSaveFailed = false;
    wxMenu* implosionMenu = nullptr;
    wxMenu* deviceMenu = nullptr;
    std::vector<std::string> deviceMenuKeys;  // by id, from outputDeviceFirst
    wxMenu* inputMenu = nullptr;
    std::vector<std::string> inputMenuKeys;  // by id, from inputDeviceFirst
    wxMenuBar* menuBar = nullptr;
    std::string inputDeviceKey;
    int32_t liveBufferSeconds = 10;
    // The live source; kept for the window's life once made, since a stream
    // may still hold it until it is closed.
    std::unique_ptr<LiveSource> live;

    // Polls the audio thread's request to repaint the clip indicator.
    wxTimer clipTimer;

    // The window is closing: failures found meanwhile are shown once it is
    // hidden and the sound is stopped.
    bool closing = false;
    std::vector<std::string> closingProblems;

    std::unique_ptr<MidiWiring> midiWiring;
    std::unique_ptr<OscWiring> oscWiring;
    // It adds its menu to Implosion Method and keeps its settings with the others.
    friend class OscWiring;

    wxDECLARE_EVENT_TABLE();
};

} // namespace obrelle
