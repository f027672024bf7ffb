// OSC control without a window: what each address takes, through a real UDP
// socket and a liblo client of the test's own; the loopback-only socket, a
// port in use, the sender filter; the inbox under a flood from another
// thread; and the subscribers' rate.
#include "osc/Endpoint.h"
#include "osc/Feedback.h"
#include "osc/Inbox.h"
#include "osc/Protocol.h"
#include "osc/Server.h"

#include "tests/support/OscClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace obrelle::osc {
namespace {

using Client = testing::OscClient;

// Polls `done` every millisecond until it holds or five seconds pass; the tests use it to wait on
// work done by the server's own thread.
bool waitFor(const std::function<bool()>& done)
{
    // The deadline is taken once, on the steady clock, so a change of the wall clock neither
    // stretches nor cuts the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asked once more after the loop, so a condition that came true just as time ran out still
    // counts.
    return done();
}

// One row of the address table: what is sent, and either the value the control should take or the
// exact text of the refusal.
struct Case {
    const char* address;
    const char* types;  // "" for none; values below in order of the tags
    // Given to every numeric tag in `types`, each converted to that tag's width in build().
    double number;
    // Used only for an 's' tag.
    const char* text;
    int applied;          // the control's value, when accepted
    const char* refusal;  // nullptr when accepted
};

// One argument per tag of `c.types`, in order: "" gives a message with no arguments, and "ii"
// gives two int32s of the same number. Tags it does not know add nothing.
lo_message build(const Case& c)
{
    lo_message m = lo_message_new();
    for (const char* t = c.types; *t; ++t) {
        switch (*t) {
        // The cast truncates toward zero, so a fraction never reaches the server as an int; the
        // table's fractional values use 'f' or 'd'.
        case 'i': lo_message_add_int32(m, static_cast<int32_t>(c.number)); break;
        case 'f': lo_message_add_float(m, static_cast<float>(c.number)); break;
        case 'd': lo_message_add_double(m, c.number); break;
        case 'h': lo_message_add_int64(m, static_cast<int64_t>(c.number)); break;
        case 's': lo_message_add_string(m, c.text); break;
        // 'T' carries no value, so `number` is ignored for it.
        case 'T': lo_message_add_true(m); break;
        default: break;
        }
    }
    return m;
}

// A server listening on a free port of the loopback address.
class OscListeningServer : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port; the tests then send to server.port(), which must
    // give the port actually bound.
    void SetUp() override
    {
        Server::Options options;
        options.port = 0;
        std::string error;
        // An ASSERT in SetUp ends the test before its body runs, with the server's own reason
        // attached.
        ASSERT_TRUE(server.start(options, error)) << error;
    }
    // Declared before `server`, so it is constructed before being handed to the server and
    // destroyed after it.
    Inbox inbox;
    Server server{inbox};
};

// Each row is sent, then awaited until either the refusal count or the accepted count rises, then
// checked against the reply or the applied value.
TEST_F(OscListeningServer, EachControlAddressAppliesExactlyOrRefusesWithTheReason)
{
    Client client;

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The table fixes the conversions: 37.4 gives 37 and 99.5 gives 100, so fractions are rounded,
    // while -0.5 and NaN are refused rather than clamped; 'T' counts as 1 for the limiter.
    const Case cases[] = {
        {"/obrelle/amp-level", "i", 50, "", 50, nullptr},
        {"/obrelle/amp-level", "f", 50, "", 50, nullptr},
        {"/obrelle/grain-rate", "f", 37.4, "", 37, nullptr},
        {"/obrelle/grain-size", "d", 99.5, "", 100, nullptr},
        {"/obrelle/scan-rate", "h", 7, "", 7, nullptr},
        {"/obrelle/start", "i", 0, "", 0, nullptr},
        {"/obrelle/end", "i", 100, "", 100, nullptr},
        {"/obrelle/buffer-rate", "f", 0, "", 0, nullptr},
        {"/obrelle/jitter", "i", 12, "", 12, nullptr},
        {"/obrelle/limiter", "i", 1, "", 1, nullptr},
        {"/obrelle/limiter", "T", 0, "", 1, nullptr},
        {"/obrelle/limiter", "f", 0, "", 0, nullptr},
        {"/obrelle/amp-level", "i", 101, "", 0, "out of range: 101 is not within 0..100"},
        {"/obrelle/amp-level", "f", -0.5, "", 0, "out of range: -0.5 is not within 0..100"},
        {"/obrelle/amp-level", "d", nan, "", 0, "out of range: nan is not within 0..100"},
        {"/obrelle/amp-level", "s", 0, "50", 0, "wrong type: a string where an int or float 0..100 was expected"},
        {"/obrelle/amp-level", "", 0, "", 0, "missing argument: expects an int or float 0..100"},
        {"/obrelle/amp-level", "ii", 5, "", 0, "too many arguments: expects only an int or float 0..100"},
        {"/obrelle/limiter", "i", 2, "", 0, "out of range: 2 is neither 0 nor 1"},
        {"/obrelle/volume", "i", 3, "", 0, "unknown address"},
        {"/other/amp-level", "i", 3, "", 0, "unknown address"},
        {"/obrelle/clip", "i", 1, "", 0, "reported by Obrelle only: not a command"},
        {"/obrelle/record", "s", 0, "take.wav", 0, "not a full path: \"take.wav\" must begin with /"},
        {"/obrelle/record", "i", 1, "", 0, "wrong type: an int where a string, the file's full path was expected"},
        {"/obrelle/load", "s", 0, "/home/me/", 0, "not a file: \"/home/me/\" names a folder"},
        {"/obrelle/subscribe", "i", 70000, "", 0, "out of range: 70000 is not a port number 1..65535"},
        {"/obrelle/preset", "f", 1.5, "", 0, "out of range: 1.5 is not a preset's index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " ," + c.types + " " + std::to_string(c.number) + " " + c.text);
        // Both counters are read before sending, so the wait below sees only this row's effect.
        const uint64_t before = server.refusals();
        const uint64_t acceptedBefore = inbox.accepted();
        client.send(server.port(), c.address, build(c));
        // An ASSERT here stops the loop, since later rows would otherwise read this row's late
        // reply.
        ASSERT_TRUE(waitFor([&] { return server.refusals() > before || inbox.accepted() > acceptedBefore; }));
        std::vector<std::pair<Control, int32_t>> applied;
        // Draining every row empties the control record, so a refused row can be checked for
        // having applied nothing.
        inbox.drainControls([&](Control control, int32_t value) { applied.emplace_back(control, value); });
        if (c.refusal) {
            EXPECT_TRUE(applied.empty());
            // The refusal comes back to the sending client as /obrelle/error with two strings: the
            // address it refused and the reason.
            const Client::Reply reply = client.next();
            EXPECT_EQ(reply.path, "/obrelle/error");
            EXPECT_EQ(reply.texts, (std::vector<std::string>{c.address, c.refusal}));
        } else {
            // An accepted message changes exactly one control, once.
            ASSERT_EQ(applied.size(), 1u);
            EXPECT_EQ(controlAddress(applied[0].first), c.address);
            EXPECT_EQ(applied[0].second, c.applied);
        }
    }
}

// The commands that wait in the queue keep their argument and their sender;
// a button's release is ignored, not taken as a second press.
TEST_F(OscListeningServer, QueuedCommandsKeepTheirArgumentAndSender)
{
    Client client;

    lo_message release = lo_message_new();
    lo_message_add_float(release, 0.0f);
    // A float 0 on a button address is a release and must queue nothing.
    client.send(server.port(), "/obrelle/start-grains", release);
    lo_message byName = lo_message_new();
    lo_message_add_string(byName, "Slow Drift");
    client.send(server.port(), "/obrelle/preset", byName);
    lo_message byIndex = lo_message_new();
    lo_message_add_int32(byIndex, 3);
    client.send(server.port(), "/obrelle/preset", byIndex);
    lo_message subscribe = lo_message_new();
    lo_message_add_int32(subscribe, 9001);
    client.send(server.port(), "/obrelle/subscribe", subscribe);

    std::vector<Queued> got;
    // The messages may arrive after the first polls, so each poll takes all that waits and keeps
    // it until three are in hand.
    ASSERT_TRUE(waitFor([&] {
        Queued q;
        while (inbox.take(q))
            got.push_back(q);
        return got.size() >= 3;
    }));
    // Exactly three: the release sent first left no entry, and the order of sending is kept.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].request.command, Command::Preset);
    EXPECT_EQ(got[0].request.text, "Slow Drift");
    EXPECT_EQ(got[1].request.command, Command::Preset);
    EXPECT_EQ(got[1].request.index, 3);
    EXPECT_EQ(got[2].request.command, Command::Subscribe);
    EXPECT_EQ(got[2].request.port, 9001);
    // The sender is recorded as the loopback address with the client's own port, the place replies
    // to this client must go.
    EXPECT_EQ(got[2].from, (Endpoint{kLoopback, client.port()}));
}

// Bound to 127.0.0.1 alone: a datagram to 127.0.0.2 on the same port never
// arrives, while one to 127.0.0.1 sent after it does.
TEST_F(OscListeningServer, ListensOnTheLoopbackAddressOnly)
{
    Client client;
    lo_message other = lo_message_new();
    lo_message_add_int32(other, 11);
    client.send(server.port(), "/obrelle/jitter", other, "127.0.0.2");
    lo_message mine = lo_message_new();
    lo_message_add_int32(mine, 22);
    client.send(server.port(), "/obrelle/jitter", mine, "127.0.0.1");
    ASSERT_TRUE(waitFor([&] { return inbox.accepted() >= 1; }));
    // One datagram counted in all, although the other was sent first: it never reached the socket.
    EXPECT_EQ(server.datagrams(), 1u);
    int32_t value = -1;
    inbox.drainControls([&](Control, int32_t v) { value = v; });
    EXPECT_EQ(value, 22);
}

TEST(OscServer, APortInUseIsSaidOnce)
{
    // Kept open to the end of the test, so the port stays taken while the server tries it.
    const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // htonl because sin_addr wants network order; no port is set, so bind picks a free one and
    // getsockname reports it.
    at.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&at), &length);
    const uint16_t port = ntohs(at.sin_port);

    Inbox inbox;
    Server server(inbox);
    Server::Options options;
    options.port = port;
    std::string error;
    // The port is in use, so start must fail, give the reason once, and leave the server stopped.
    EXPECT_FALSE(server.start(options, error));
    EXPECT_EQ(error, "port " + std::to_string(port) + " is already in use by another program");
    EXPECT_FALSE(server.running());
    ::close(taken);
}

TEST(OscSenders, OpenToTheNetworkTakesOnlyTheListedNetworks)
{
    struct Row {
        const char* list;
        const char* sender;
        bool allowed;
    };
    const Row rows[] = {
        {"", "127.0.0.1", true},
        {"", "127.9.8.7", true},
        {"", "192.168.1.20", false},
        {SenderFilter::kPrivateNetworks.data(), "192.168.1.20", true},
        {SenderFilter::kPrivateNetworks.data(), "10.200.3.4", true},
        {SenderFilter::kPrivateNetworks.data(), "172.31.255.1", true},
        {SenderFilter::kPrivateNetworks.data(), "172.32.0.1", false},
        {SenderFilter::kPrivateNetworks.data(), "8.8.8.8", false},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {" 10.0.0.7 ,192.168.5.0/24", "10.0.0.7", true},
        {" 10.0.0.7 ,192.168.5.0/24", "10.0.0.8", false},
        {"0.0.0.0/0", "8.8.8.8", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.list) + " <- " + r.sender);
        SenderFilter filter;
        std::string error;
        ASSERT_TRUE(filter.parse(r.list, error)) << error;
        // Each sender in the table is a valid address, so the parse result is dereferenced without
        // a check.
        EXPECT_EQ(filter.allows(*parseAddress(r.sender)), r.allowed);
    }
    // A short address, a prefix past 32, an octet past 255, a prefix that is no number, and a host
    // name; each error must quote the text it refused.
    for (const char* bad : {"192.168.1", "192.168.1.0/33", "300.1.1.1", "10.0.0.1/x", "host.example"}) {
        SenderFilter filter;
        std::string error;
        EXPECT_FALSE(filter.parse(bad, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

// A flood from another thread: the controls keep their latest value each,
// the queue never holds more than its length, and what did not fit is
// refused rather than kept.
TEST(OscInbox, AFloodKeepsTheLatestValueInAFixedRecord)
{
    Inbox inbox;
    std::thread writer([&] {
        Request r;
        r.command = Command::SetControl;
        r.control = Control::AmpLevel;
        // The bound includes 200000, so 200001 values are posted, the count the drain loop waits
        // for.
        for (int i = 0; i <= 200000; ++i) {
            r.value = i % 101;
            inbox.post(r, {});
        }
        Request q;
        q.command = Command::Load;
        q.text = "/a/b.wav";
        // Far more loads than the queue holds, so the queue is certain to fill.
        for (int i = 0; i < 1000; ++i)
            inbox.post(q, {});
    });
    // The GUI side takes values while they come: each is one that was sent,
    // and the last one taken is the last one sent.
    int32_t last = -1;
    bool onlyAmpLevel = true;
    bool inRange = true;
    const auto take = [&](Control c, int32_t v) {
        onlyAmpLevel = onlyAmpLevel && c == Control::AmpLevel;
        inRange = inRange && v >= 0 && v <= 100;
        last = v;
    };
    // Drains while the writer runs, so values are taken mid-flood, not only at the end.
    while (inbox.accepted() < 200001)
        inbox.drainControls(take);
    writer.join();
    // A last drain after the join picks up the value posted after the loop's final pass.
    inbox.drainControls(take);
    EXPECT_TRUE(onlyAmpLevel);
    EXPECT_TRUE(inRange);
    // 200000 % 101 is 20, the last value the writer sent.
    EXPECT_EQ(last, 200000 % 101);
    Queued q;
    std::size_t taken = 0;
    while (inbox.take(q))
        ++taken;
    // Only kQueueLength of the 1000 loads were kept; the rest were refused when posted.
    EXPECT_EQ(taken, Inbox::kQueueLength);
    Request more;
    more.command = Command::State;
    // Emptying the queue makes room again: a full queue refuses only while it is full.
    EXPECT_TRUE(inbox.post(more, {}));
}

// Subscribers hear a fader moved every millisecond at most once per 1/30 s,
// and its last position once the interval has passed; an item that does not
// change is not sent again.
TEST(OscFeedback, ChangesAreCoalescedToThirtyASecondPerItem)
{
    using Clock = Feedback::Clock;
    Feedback feedback;
    // A default time point on Feedback's own clock: time advances only through the `now` handed to
    // due(), so the test runs without sleeping.
    const Clock::time_point t0{};
    std::vector<std::pair<std::string, Clock::time_point>> sent;
    std::string lastAmp;
    int32_t lastValue = -1;
    // Set once before the loop, so jitter has one change to report.
    feedback.set(itemOf(Control::Jitter), 5);
    for (int ms = 0; ms <= 1000; ++ms) {
        const Clock::time_point now = t0 + std::chrono::milliseconds(ms);
        // The fader moves every millisecond for the first 500 ms, then rests.
        if (ms < 500)
            feedback.set(itemOf(Control::AmpLevel), ms % 101);
        feedback.due(now, [&](const std::string& address, const Value& v) {
            sent.emplace_back(address, now);
            if (address == "/obrelle/amp-level")
                lastValue = v.number;
        });
    }
    Clock::time_point previous{};
    bool first = true;
    int jitterSends = 0;
    for (const auto& [address, at] : sent) {
        if (address == "/obrelle/jitter") {
            ++jitterSends;
            continue;
        }
        ASSERT_EQ(address, "/obrelle/amp-level");
        if (!first) {
            // No two amp-level sends are closer than one interval, though the value changed every
            // millisecond.
            EXPECT_GE(at - previous, Feedback::kInterval);
        }
        previous = at;
        first = false;
    }
    // Jitter never changed again, so although due() was called 1001 times it went out only once.
    EXPECT_EQ(jitterSends, 1);
    // 499 % 101 is 95: the position at rest is what reaches subscribers last.
    EXPECT_EQ(lastValue, 499 % 101);
    // The last send comes no more than one interval after the fader stopped, with one millisecond
    // for the loop's step.
    EXPECT_LT(previous - t0, std::chrono::milliseconds(500) + Feedback::kInterval + std::chrono::milliseconds(1));
}

TEST(OscFeedback, SubscribersAreKeptOnceAndBounded)
{
    Feedback feedback;
    const Endpoint a{kLoopback, 9000};
    EXPECT_TRUE(feedback.subscribe(a));
    // Subscribing again succeeds but adds no second entry.
    EXPECT_TRUE(feedback.subscribe(a));
    EXPECT_EQ(feedback.subscriberCount(), 1u);
    // Fills the list from port 1 upward until it holds kMostSubscribers.
    for (uint16_t p = 1; feedback.subscriberCount() < Feedback::kMostSubscribers; ++p) {
        EXPECT_TRUE(feedback.subscribe({kLoopback, p}));
    }
    // A full list refuses a new subscriber.
    EXPECT_FALSE(feedback.subscribe({kLoopback, 50000}));
    EXPECT_TRUE(feedback.unsubscribe(a));
    // Unsubscribing an endpoint no longer listed fails.
    EXPECT_FALSE(feedback.unsubscribe(a));
    // The slot freed by the unsubscribe takes the one refused before.
    EXPECT_TRUE(feedback.subscribe({kLoopback, 50000}));
}

} // namespace
} // namespace obrelle::osc
