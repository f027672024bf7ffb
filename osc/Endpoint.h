// Where a message came from or goes to: an IPv4 address and a UDP port, in
// host byte order. Standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrelle::osc {

struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;

    bool operator==(const Endpoint& o) const { return address == o.address && port == o.port; }
    bool operator!=(const Endpoint& o) const { return !(*this == o); }
};

// "a.b.c.d", strictly: four parts of 0..255, nothing else.
std::optional<uint32_t> parseAddress(std::string_view text);
std::string addressText(uint32_t address);

inline bool isLoopback(uint32_t address)
{
    return (address >> 24) == 127;
}

// Which senders a server open to the network takes: the loopback network
// always, and every network of a list such as "192.168.1.0/24, 10.0.0.7"
// (a bare address is that host alone).
class SenderFilter {
public:
    // The private networks: a home or studio network, not the internet.
    static constexpr std::string_view kPrivateNetworks = "10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16";

    // False, with `error` saying which entry, when the list cannot be read.
    bool parse(std::string_view list, std::string& error);
    bool allows(uint32_t address) const;

private:
    struct Network {
        uint32_t address;
        uint32_t mask;
    };
    static constexpr int kMost = 32;
    Network networks_[kMost]{};
    int count_ = 0;
};

} // namespace obrelle::osc
