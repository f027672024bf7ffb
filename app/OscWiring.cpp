/*
 * Connects OSC control to the main window. The constructor reads the address and sender rules from
 * the settings, adds the submenu, and may start the server. A 15 ms GUI timer then calls poll.
 * Poll applies, through the window, the control values and queued requests that the receiving
 * thread put in the inbox. It then copies the window's state into the feedback and sends due
 * changes to each subscriber. listen and choosePort write settings through the window's
 * saveSettings, which reads enabled_ and savedPort_ back from here.
 */
#include "app/OscWiring.h"

#include "app/ControlPanel.h"
#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "osc/Protocol.h"
#include "settings/Settings.h"

#include <wx/choice.h>
#include <wx/filename.h>
#include <wx/numdlg.h>

namespace obrelle {

namespace {

// Often enough that a fader feels immediate and 30 changes a second can
// leave, seldom enough to cost nothing.
constexpr int kPollMilliseconds = 15;

// The plain title, used when OSC is off or bound to loopback; showState appends the address and
// port otherwise.
const wxString kTitle = "Obrelle";

} // namespace

OscWiring::OscWiring(MurkwellWindow& window, const Settings& settings)
    : window_(window), enabled_(settings.oscOn), port_(settings.oscPort), savedPort_(settings.oscPort)
{
    // Another address than the loopback one is the user's choice in the
    // settings file; one that cannot be read leaves the loopback address.
    if (const std::optional<uint32_t> address = osc::parseAddress(settings.oscAddress))
        options_.address = *address;
    else
        sendersProblem_ = "\"" + settings.oscAddress + "\" is not an IPv4 address such as 192.168.1.4";
    std::string error;
    // A sender list that cannot be read falls back to what the empty list gives, the loopback
    // network alone, and its error takes the place of any address problem in the one message
    // shown.
    if (!options_.senders.parse(settings.oscSenders, error)) {
        sendersProblem_ = error;
        options_.senders.parse("", error);  // the loopback network alone
    }

    // Handed to implosionMenu as a submenu, which then owns it.
    menu_ = new wxMenu;
    menu_->AppendCheckItem(ids::oscListen, _("Listen for OSC"));
    menu_->Append(ids::oscPort, wxString::Format(_("Port (%d)..."), port_));
    window_.implosionMenu->AppendSeparator();
    window_.implosionMenu->AppendSubMenu(menu_, _("OSC Control"));
    window_.Bind(wxEVT_MENU, [this](wxCommandEvent&) { listen(!listening()); }, ids::oscListen);
    window_.Bind(wxEVT_MENU, [this](wxCommandEvent&) { choosePort(); }, ids::oscPort);
    // Started without saving: the settings already say on, and a failed start here leaves enabled_
    // true so the next run tries again.
    if (enabled_)
        listen(true, false);
    showState();
    Start(kPollMilliseconds);
}

OscWiring::~OscWiring()
{
    // The timer stops before the server, so no poll runs against a server being stopped.
    Stop();
    server_.stop();
}

bool OscWiring::listen(bool on, bool save)
{
    // Stopped even when turning on, so every start binds with the current options_ and port_.
    server_.stop();
    // What arrived before a stop is not applied after a start.
    inbox_.drainControls([](Control, int32_t) {});
    for (osc::Queued stale; inbox_.take(stale);) {
    }
    bool listening = false;
    if (on) {
        // The port is taken from port_ at each start, which is how listenOn and choosePort take
        // effect.
        options_.port = static_cast<uint16_t>(port_);
        std::string error;
        listening = server_.start(options_, error);
        if (!listening)
            showMessage(wxString::FromUTF8("OSC control could not start: " + error +
                                           ". Obrelle goes on without OSC; choose another port in "
                                           "Implosion Method > OSC Control > Port."));
        else if (!sendersProblem_.empty())
            showMessage(wxString::FromUTF8("The OSC settings could not all be used (" + sendersProblem_ +
                                           "); OSC listens on " + osc::addressText(server_.address()) +
                                           " and takes messages from this computer only."));
    }
    if (save) {
        // Saved as on only when the start worked, so a port in use leaves the saved setting off.
        enabled_ = on && listening;
        // savedPort_ follows port_ only here, so a port from listenOn lasts this run: `--osc 9000`
        // with 8000 saved keeps 8000 in the file until a later saved change.
        savedPort_ = port_;
        window_.saveSettings();
    }
    showState();
    return listening;
}

bool OscWiring::listenOn(int port)
{
    // Not saved: savedPort_ keeps the file's value.
    port_ = port;
    return listen(true, false);
}

void OscWiring::choosePort()
{
    const long chosen = wxGetNumberFromUser(_("The UDP port OSC messages are sent to (1024 to 65535):"), _("Port:"),
                                            _("OSC Port"), port_, 1024, 65535, &window_);
    // The dialog gives -1 on cancel; cancel or the same port changes nothing.
    if (chosen < 0 || chosen == port_)
        return;
    port_ = static_cast<int>(chosen);
    // While listening, the server restarts on the new port and listen saves it; otherwise only the
    // port is saved and OSC stays off.
    if (listening())
        listen(true);
    else {
        savedPort_ = port_;
        window_.saveSettings();
        showState();
    }
}

// The menu shows the state, and the title says when anyone but this computer
// may send.
void OscWiring::showState()
{
    menu_->Check(ids::oscListen, listening());
    menu_->SetLabel(ids::oscPort, wxString::Format(_("Port (%d)..."), port_));
    wxString title = kTitle;
    if (listening() && !osc::isLoopback(server_.address()))
        title += wxString::Format(" - OSC open to the network on %s:%d",
                                  wxString::FromUTF8(osc::addressText(server_.address())), server_.port());
    // Compared first, so an unchanged title is not set again.
    if (window_.GetTitle() != title)
        window_.SetTitle(title);
}

void OscWiring::poll()
{
    // Counted on every tick, listening or not.
    ++polls_;
    if (!listening())
        return;
    {
        // Control values go first, then requests, within one tick. The limiter is toggled only
        // when its state differs from value != 0, so value 5 with the limiter on does nothing.
        inbox_.drainControls([this](Control control, int32_t value) {
            if (isParameter(control))
                window_.controls().moveAsUser(control, value);
            else if (window_.engineState().limiterOn.load(std::memory_order_relaxed) != (value != 0))
                window_.toggleLimiter();
        });
        osc::Queued queued;
        while (inbox_.take(queued))
            apply(queued);
    }
    // The window's state is read into the feedback only while listening.
    observe();
    // Also with nobody subscribed, so that what changed meanwhile is not sent
    // again after a new subscriber has been sent everything.
    feedback_.due(osc::Feedback::Clock::now(), [this](const std::string& address, const osc::Value& value) {
        // With no subscribers nothing is sent, yet due still takes the changes.
        for (std::size_t i = 0; i < feedback_.subscriberCount(); ++i)
            server_.send(feedback_.subscriber(i), address, value);
    });
}

void OscWiring::observe()
{
    // Every item is set on each call; due in poll picks from these what to send.
    for (const Parameter& p : kParameters)
        feedback_.set(osc::itemOf(p.control), window_.controls().value(p.control));
    const EngineState& engine = window_.engineState();
    feedback_.set(osc::itemOf(Control::Limiter), engine.limiterOn.load(std::memory_order_relaxed) ? 1 : 0);
    feedback_.set(osc::Item::Playing, window_.isStreamRunning() ? 1 : 0);
    feedback_.set(osc::Item::Recording, window_.isRecording() ? 1 : 0);
    feedback_.set(osc::Item::Clip, engine.clipFlag.load(std::memory_order_relaxed) ? 1 : 0);
    feedback_.set(osc::Item::Freeze, window_.isFrozen() ? 1 : 0);
    feedback_.set(osc::Item::Sound, window_.soundName());
    // With no preset control, the preset reads as empty.
    wxChoice* presets = window_.presetControl();
    feedback_.set(osc::Item::Preset, presets ? presets->GetStringSelection().utf8_string() : std::string());
}

void OscWiring::reply(const osc::Endpoint& to, const std::string& address, const std::string& reason)
{
    server_.sendError(to, address, reason);
}

void OscWiring::sendEverything(const osc::Endpoint& to)
{
    // Read first, so the endpoint gets what the window shows now, not what the last tick saw.
    observe();
    feedback_.everything([&](const std::string& address, const osc::Value& value) { server_.send(to, address, value); });
}

void OscWiring::apply(const osc::Queued& queued)
{
    using osc::Command;
    const osc::Request& r = queued.request;
    const std::string prefix(osc::kPrefix);
    switch (r.command) {
    // Nothing to do here: control values reach the window through drainControls in poll.
    case Command::SetControl:
        break;
    case Command::StartGrains:
        if (!window_.isStreamRunning())
            window_.startStream();
        break;
    case Command::StopGrains:
        window_.stopStream();
        break;
    case Command::StopRecording:
        window_.stopRecording();
        break;
    case Command::Record: {
        // Recording needs a running stream; otherwise the sender is told nothing is playing.
        if (!window_.isStreamRunning()) {
            reply(queued.from, prefix + "record", osc::reason::nothingPlaying());
            break;
        }
        // As the dialog: ".wav" added to a bare name; but with nobody to ask,
        // a file that is there is never replaced.
        const wxString path = MurkwellWindow::recordingPathFor(wxString::FromUTF8(r.text));
        if (wxFileName::Exists(path)) {
            reply(queued.from, prefix + "record", osc::reason::fileExists(path.utf8_string()));
            break;
        }
        std::string error;
        // The window's own error goes back to the sender as the reason.
        if (!window_.startRecordingAt(path, error))
            reply(queued.from, prefix + "record", error);
        break;
    }
    case Command::Preset: {
        const wxArrayString& names = window_.presetNameList();
        wxChoice* choice = window_.presetControl();
        // A name in text wins over the index; without one the index must be below names.size(), so
        // index 3 with 3 presets is refused.
        int index = r.index;
        if (!r.text.empty()) {
            index = names.Index(wxString::FromUTF8(r.text));
            if (index == wxNOT_FOUND) {
                reply(queued.from, prefix + "preset", osc::reason::noSuchPreset(r.text));
                break;
            }
        } else if (index < 0 || static_cast<std::size_t>(index) >= names.size()) {
            reply(queued.from, prefix + "preset", osc::reason::noPresetAt(r.index, names.size()));
            break;
        }
        // The choice shows the preset before it is applied, as if the user had picked it.
        if (choice)
            choice->SetSelection(index);
        window_.applyPreset(names[static_cast<std::size_t>(index)]);
        break;
    }
    case Command::Load: {
        const wxString path = wxString::FromUTF8(r.text);
        if (!wxFileName::FileExists(path)) {
            reply(queued.from, prefix + "load", "no such file: \"" + r.text + "\"");
            break;
        }
        window_.loadSourceSound(path);
        // An empty sound name after the load is taken as failure; the window has shown why.
        if (window_.soundName().empty())
            reply(queued.from, prefix + "load", "\"" + r.text + "\" could not be loaded (the window says why)");
        break;
    }
    case Command::Freeze:
        // Freeze needs live input and is toggled only when its state differs from value != 0.
        if (!window_.isLive())
            reply(queued.from, prefix + "freeze", osc::reason::notLive());
        else if (window_.isFrozen() != (r.value != 0))
            window_.toggleFreeze();
        break;
    case Command::Subscribe: {
        // Port 0 means the sender's own port: a sender on port 57121 asking for port 9000 is
        // subscribed at its address with port 9000, asking for 0 at port 57121.
        const osc::Endpoint who{queued.from.address, r.port ? static_cast<uint16_t>(r.port) : queued.from.port};
        if (!feedback_.subscribe(who))
            reply(queued.from, prefix + "subscribe", osc::reason::tooManySubscribers(osc::Feedback::kMostSubscribers));
        else
            sendEverything(who);
        break;
    }
    case Command::Unsubscribe:
        // The same rule as Subscribe, so the endpoint removed is the one a subscribe with the same
        // port added.
        feedback_.unsubscribe({queued.from.address, r.port ? static_cast<uint16_t>(r.port) : queued.from.port});
        break;
    case Command::State:
        // The asker gets every value once and is not subscribed.
        sendEverything(queued.from);
        break;
    }
}

} // namespace obrelle
