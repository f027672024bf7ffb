/*
 * Parses dotted IPv4 addresses into 32-bit numbers with the first part in the top byte, and turns
 * them back into text. It also reads a comma-separated list of addresses and networks into
 * SenderFilter's fixed table of address and mask pairs. allows then checks a sender against that
 * table, letting loopback addresses through first.
 */
#include "osc/Endpoint.h"

namespace obrelle::osc {

namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::optional<int> smallNumber(std::string_view s, int most)
{
    // At most three digits keeps v below 1000, and `most` then sets the range; leading zeros such
    // as "010" pass.
    if (s.empty() || s.size() > 3)
        return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > most)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<uint32_t> parseAddress(std::string_view text)
{
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part takes all that is left, so "1.2.3.4.5" fails on "4.5".
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const std::optional<int> v = smallNumber(text.substr(0, dot), 255);
        if (!v)
            return std::nullopt;
        address = (address << 8) | static_cast<uint32_t>(*v);
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return address;
}

std::string addressText(uint32_t a)
{
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

bool SenderFilter::parse(std::string_view list, std::string& error)
{
    count_ = 0;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view entry = trimmed(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        // Empty entries, as from "a,,b" or a trailing comma, are skipped.
        if (entry.empty())
            continue;
        const std::size_t slash = entry.find('/');
        const std::optional<uint32_t> address = parseAddress(entry.substr(0, slash));
        // No slash means a single host, /32.
        std::optional<int> bits = 32;
        if (slash != std::string_view::npos)
            bits = smallNumber(entry.substr(slash + 1), 32);
        if (!address || !bits) {
            error = "\"" + std::string(entry) + "\" is not an address or a network such as 192.168.1.0/24";
            return false;
        }
        if (count_ == kMost) {
            error = "more than " + std::to_string(kMost) + " networks";
            return false;
        }
        const uint32_t mask = *bits == 0 ? 0u : ~uint32_t{0} << (32 - *bits);
        networks_[count_++] = {*address & mask, mask};
    }
    return true;
}

bool SenderFilter::allows(uint32_t address) const
{
    // With no networks listed, only addresses that isLoopback accepts pass.
    if (isLoopback(address))
        return true;
    for (int i = 0; i < count_; ++i)
        if ((address & networks_[i].mask) == networks_[i].address)
            return true;
    return false;
}

} // namespace obrelle::osc
