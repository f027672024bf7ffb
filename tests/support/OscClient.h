// A liblo client for the OSC tests: sends from a port of its own on the
// loopback address and keeps every message sent back to it.
#pragma once

#include "osc/Arguments.h"

#include <lo/lo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace obrelle::testing {

class OscClient {
public:
    struct Reply {
        std::string path;
        std::vector<std::string> texts;
        std::vector<int> numbers;
    };

    OscClient()
    {
        server_ = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
        lo_server_add_method(server_, nullptr, nullptr, &OscClient::received, this);
    }
    ~OscClient() { lo_server_free(server_); }
    OscClient(const OscClient&) = delete;
    OscClient& operator=(const OscClient&) = delete;

    // Sends `m` (and frees it) to `host`:`port`.
    void send(int port, const char* path, lo_message m, const char* host = "127.0.0.1")
    {
        lo_address to = lo_address_new(host, std::to_string(port).c_str());
        lo_send_message_from(to, server_, path, m);
        lo_address_free(to);
        lo_message_free(m);
    }
    void sendInt(int port, const char* path, int value)
    {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, value);
        send(port, path, m);
    }
    void sendText(int port, const char* path, const std::string& text)
    {
        lo_message m = lo_message_new();
        lo_message_add_string(m, text.c_str());
        send(port, path, m);
    }

    // Takes in what has arrived, waiting at most `milliseconds` for the first.
    void receive(int milliseconds)
    {
        if (lo_server_recv_noblock(server_, milliseconds) > 0)
            while (lo_server_recv_noblock(server_, 0) > 0) {
            }
    }
    // The oldest reply kept, once; false when none.
    bool take(Reply& reply)
    {
        if (replies_.empty())
            return false;
        reply = replies_.front();
        replies_.erase(replies_.begin());
        return true;
    }
    // Waits for a reply, at most five seconds; an empty path when none came.
    Reply next()
    {
        for (int i = 0; i < 100 && replies_.empty(); ++i)
            receive(50);
        Reply r;
        take(r);
        return r;
    }
    std::vector<Reply>& replies() { return replies_; }
    uint16_t port() const { return static_cast<uint16_t>(lo_server_get_port(server_)); }

private:
    static int received(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self)
    {
        Reply r;
        r.path = path;
        for (int i = 0; i < argc; ++i) {
            if (types[i] == 's')
                r.texts.push_back(osc::argumentText(argv[i]));
            else if (types[i] == 'i')
                r.numbers.push_back(osc::argumentAs<int32_t>(argv[i]));
        }
        static_cast<OscClient*>(self)->replies_.push_back(r);
        return 0;
    }

    lo_server server_ = nullptr;
    std::vector<Reply> replies_;
};

} // namespace obrelle::testing
