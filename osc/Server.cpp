/*
 * Runs the OSC socket and its receiving thread. start binds a UDP socket, makes an eventfd and
 * launches run, which polls both; stop writes the eventfd to end the thread, joins it and closes
 * both descriptors. Each datagram from an allowed sender passes through packet, which unwraps
 * bundles, to message, which decodes it with liblo, parses it and then either replies on
 * /obrelle/error or posts the request to the inbox. send and sendError write through the same
 * socket.
 */
#include "osc/Server.h"

#include "osc/Arguments.h"

#include <lo/lo_lowlevel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace obrelle::osc {

namespace {

constexpr std::size_t kLargestDatagram = 65536;
constexpr int kDeepestBundle = 8;

sockaddr_in socketAddress(const Endpoint& e)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Endpoint holds host order; htonl and htons give the network order that sockaddr_in needs.
    a.sin_addr.s_addr = htonl(e.address);
    a.sin_port = htons(e.port);
    return a;
}

uint32_t bigEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

std::string bindProblem(int error, const Server::Options& o)
{
    const std::string where = addressText(o.address) + " port " + std::to_string(o.port);
    switch (error) {
    case EADDRINUSE:
        return "port " + std::to_string(o.port) + " is already in use by another program";
    case EADDRNOTAVAIL:
        return addressText(o.address) + " is not an address of this computer";
    case EACCES:
        return "listening on " + where + " is not permitted (ports below 1024 are the system's)";
    default:
        return "listening on " + where + " failed (" + std::strerror(error) + ")";
    }
}

} // namespace

bool Server::start(const Options& options, std::string& error)
{
    // A running server is stopped first, so start also restarts it on new options.
    stop();
    options_ = options;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::string("no network socket could be made (") + std::strerror(errno) + ")";
        return false;
    }
    const sockaddr_in at = socketAddress({options.address, options.port});
    if (::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        error = bindProblem(errno, options);
        ::close(s);
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        error = std::string("no event could be made (") + std::strerror(errno) + ")";
        ::close(s);
        return false;
    }
    socket_ = s;
    // options_ is written before the thread starts, and the thread reads the sender filter from
    // it.
    thread_ = std::thread([this] { run(); });
    return true;
}

void Server::stop()
{
    if (socket_ < 0)
        return;
    const uint64_t one = 1;
    // Adding 1 to the eventfd makes it readable, which is what ends run's poll.
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    // Joined before the descriptors close, so the thread never polls or reads a closed one.
    thread_.join();
    ::close(wake_);
    ::close(socket_);
    wake_ = -1;
    socket_ = -1;
    port_ = 0;
}

void Server::run()
{
    // Behind the window and the sound: a flood takes what is left over.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    // 65536 bytes holds any UDP payload, so no datagram is cut short.
    std::vector<char> buffer(kLargestDatagram);
    pollfd watched[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        // A timeout of -1 waits without limit; an interrupting signal retries, and any other
        // failure ends the thread.
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake is checked before reading, so stop ends the thread even while datagrams keep
        // arriving.
        if (watched[1].revents != 0)
            return;
        // Everything waiting, then back to poll.
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0)
                break;
            // Every datagram is counted, strangers included.
            datagrams_.fetch_add(1, std::memory_order_relaxed);
            const Endpoint sender{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
            if (!options_.senders.allows(sender.address)) {
                strangers_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            packet(buffer.data(), static_cast<std::size_t>(n), sender, 0);
        }
    }
}

// A bundle's messages are taken at once, in order: time tags are not kept.
void Server::packet(char* data, std::size_t size, const Endpoint& from, int depth)
{
    static constexpr char kBundle[] = "#bundle";
    // An OSC bundle starts with "#bundle" and its terminating zero, compared as eight bytes,
    // followed by an eight-byte time tag: 16 bytes before the first element.
    if (size >= 16 && std::memcmp(data, kBundle, sizeof kBundle) == 0) {
        if (depth == kDeepestBundle)
            return;
        std::size_t at = 16;
        while (at + 4 <= size) {
            const uint32_t length = bigEndian32(data + at);
            at += 4;
            // Each element is a big-endian length, a multiple of 4, followed by that many bytes;
            // size - at cannot wrap, since at + 4 <= size held. A bad length drops the rest of the
            // bundle, but elements already handled stay handled.
            if (length > size - at || length % 4 != 0)
                return;
            packet(data + at, length, from, depth + 1);
            at += length;
        }
        return;
    }
    message(data, size, from);
}

void Server::message(char* data, std::size_t size, const Endpoint& from)
{
    const char* path = lo_get_path(data, static_cast<ssize_t>(size));
    int result = 0;
    lo_message m = path ? lo_message_deserialise(data, size, &result) : nullptr;
    if (!m) {
        // Not OSC at all: nothing to name in a reply.
        refusals_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // An owned copy, still usable for the replies after the message is freed.
    const std::string address(path);
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    const int argc = lo_message_get_argc(m);
    Arg args[8];
    const std::size_t count = static_cast<std::size_t>(argc);
    for (int i = 0; i < argc && i < 8; ++i) {
        Arg& a = args[i];
        a.type = types[i];
        switch (a.type) {
        case 'i': a.whole = argumentAs<int32_t>(argv[i]); break;
        case 'h': a.whole = argumentAs<int64_t>(argv[i]); break;
        case 'f': a.real = argumentAs<float>(argv[i]); break;
        case 'd': a.real = argumentAs<double>(argv[i]); break;
        case 's':
        case 'S': a.text = argumentText(argv[i]); break;
        default: break;
        }
    }
    // More than 8 arguments is refused as too many by every address; the
    // first ones are enough to say so.
    const Parsed parsed = parse(address, args, count < 8 ? count : 8);
    // Freed only after parse, since the text arguments are views into the message; parsed owns its
    // own strings.
    lo_message_free(m);
    // A trigger's release is neither counted nor answered.
    if (parsed.outcome == Parsed::ignored)
        return;
    if (parsed.outcome == Parsed::refused) {
        refusals_.fetch_add(1, std::memory_order_relaxed);
        sendError(from, address, parsed.reason);
        return;
    }
    if (!inbox_.post(parsed.request, from)) {
        refusals_.fetch_add(1, std::memory_order_relaxed);
        sendError(from, address, reason::busy());
    }
}

bool Server::sendBytes(const Endpoint& to, const void* data, std::size_t size)
{
    if (socket_ < 0)
        return false;
    const sockaddr_in at = socketAddress(to);
    // True only when the whole datagram was handed over; with MSG_DONTWAIT a full send buffer
    // fails at once instead of waiting.
    return ::sendto(socket_, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&at), sizeof at) ==
           static_cast<ssize_t>(size);
}

namespace {

bool serialise(lo_message m, const std::string& path, std::vector<char>& out)
{
    const std::size_t length = lo_message_length(m, path.c_str());
    out.resize(length);
    std::size_t written = length;
    const bool ok = lo_message_serialise(m, path.c_str(), out.data(), &written) != nullptr;
    // The message is freed on every path, so the callers hand their message over.
    lo_message_free(m);
    out.resize(written);
    return ok;
}

} // namespace

bool Server::send(const Endpoint& to, std::string_view address, const Value& value)
{
    lo_message m = lo_message_new();
    if (value.isText)
        lo_message_add_string(m, value.text.c_str());
    else
        lo_message_add_int32(m, value.number);
    std::vector<char> bytes;
    return serialise(m, std::string(address), bytes) && sendBytes(to, bytes.data(), bytes.size());
}

bool Server::sendError(const Endpoint& to, std::string_view address, std::string_view why)
{
    lo_message m = lo_message_new();
    lo_message_add_string(m, std::string(address).c_str());
    // The reply carries two strings: the refused address, then the reason.
    lo_message_add_string(m, std::string(why).c_str());
    std::vector<char> bytes;
    return serialise(m, std::string(kErrorAddress), bytes) && sendBytes(to, bytes.data(), bytes.size());
}

} // namespace obrelle::osc
