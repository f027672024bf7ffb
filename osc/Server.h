// The OSC server: a UDP socket of its own, bound to one address (the
// loopback address unless the user chose another), and a thread that reads
// each datagram through liblo, refuses what is wrong with a reply to the
// sender on /obrelle/error, and hands the rest to the inbox. That thread
// never touches the window or the engine. Senders outside the filter are
// dropped without a reply.
#pragma once

#include "osc/Endpoint.h"
#include "osc/Feedback.h"
#include "osc/Inbox.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace obrelle::osc {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1
constexpr int kDefaultPort = 7770;

class Server {
public:
    struct Options {
        uint32_t address = kLoopback;
        uint16_t port = kDefaultPort;  // 0: any free port (tests)
        SenderFilter senders;
    };

    explicit Server(Inbox& inbox) : inbox_(inbox) {}
    ~Server() { stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts listening. False, with `error` saying why in a
    // sentence for the user, when the socket cannot be had.
    bool start(const Options& options, std::string& error);
    void stop();
    bool running() const { return socket_ >= 0; }
    uint16_t port() const { return port_; }
    uint32_t address() const { return options_.address; }

    // Any thread.
    bool send(const Endpoint& to, std::string_view address, const Value& value);
    bool sendError(const Endpoint& to, std::string_view address, std::string_view reason);

    uint64_t datagrams() const { return datagrams_.load(std::memory_order_relaxed); }
    uint64_t refusals() const { return refusals_.load(std::memory_order_relaxed); }
    uint64_t strangers() const { return strangers_.load(std::memory_order_relaxed); }

private:
    void run();
    void packet(char* data, std::size_t size, const Endpoint& from, int depth);
    void message(char* data, std::size_t size, const Endpoint& from);
    bool sendBytes(const Endpoint& to, const void* data, std::size_t size);

    Inbox& inbox_;
    Options options_;
    int socket_ = -1;
    int wake_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<uint64_t> datagrams_{0};
    std::atomic<uint64_t> refusals_{0};
    std::atomic<uint64_t> strangers_{0};
};

} // namespace obrelle::osc
