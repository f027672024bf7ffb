// OSC control on the main window: the "OSC Control" submenu of Implosion
// Method, the server's start and stop, and a GUI timer that takes what the
// receiving thread handed over, applies it as the mouse would, and tells the
// subscribers what changed, whoever changed it.
#pragma once

#include "osc/Feedback.h"
#include "osc/Inbox.h"
#include "osc/Server.h"

#include <wx/menu.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <cstdint>
#include <string>

namespace obrelle {

class MurkwellWindow;
struct Settings;

class OscWiring : private wxTimer {
public:
    // Adds the submenu and, when the settings say so, starts listening.
    OscWiring(MurkwellWindow& window, const Settings& settings);
    ~OscWiring() override;

    // Listening on or off, as the menu's item does; a port in use is said
    // once and leaves OSC off. The state is saved unless `save` is false (the
    // command line's choice is for this run only).
    bool listen(bool on, bool save = true);
    // Listens on `port` for this run, as `--osc PORT` asks.
    bool listenOn(int port);
    // Asks for the port in a dialog; a new port is listened on at once.
    void choosePort();

    // Takes and applies what arrived and sends what changed (the timer calls it).
    void poll();

    bool listening() const { return server_.running(); }
    int port() const { return port_; }
    const osc::Server& server() const { return server_; }
    const osc::Feedback& feedback() const { return feedback_; }
    uint64_t polls() const { return polls_; }

    // The settings' values this copy holds.
    bool enabledSetting() const { return enabled_; }
    int32_t portSetting() const { return savedPort_; }

private:
    void Notify() override { poll(); }
    void apply(const osc::Queued& queued);
    // Reads what the window shows now into the feedback's items.
    void observe();
    void reply(const osc::Endpoint& to, const std::string& address, const std::string& reason);
    void sendEverything(const osc::Endpoint& to);
    void showState();

    MurkwellWindow& window_;
    wxMenu* menu_ = nullptr;
    osc::Inbox inbox_;
    osc::Feedback feedback_;
    osc::Server::Options options_;
    std::string sendersProblem_;
    bool enabled_ = false;
    int port_ = osc::kDefaultPort;
    int32_t savedPort_ = osc::kDefaultPort;
    uint64_t polls_ = 0;
    // Last: stopped first, so no message arrives for an inbox that is gone.
    osc::Server server_{inbox_};
};

} // namespace obrelle
