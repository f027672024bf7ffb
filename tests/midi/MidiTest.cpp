// MIDI learn without a window: the value mapping, learning and moving
// assignments, coalescing of a flood from another thread, and the
// assignments file.
#include "midi/Bindings.h"
#include "midi/Inbox.h"
#include "midi/Learn.h"
#include "midi/MidiInput.h"
#include "midi/MidiParser.h"

#include "tests/support/AsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <thread>
#include <vector>

#include <sys/stat.h>

// Every allocation of this test program is counted, so that a test can show
// that the MIDI side of the hand-off allocates nothing however much arrives.
namespace {
std::atomic<long> allocations{0};
}
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace obrelle::midi {
namespace {

using obrelle::testing::TempDir;

// Records what the window would be asked to do.
struct Recorder : Sink {
    struct Move {
        Control control;
        int32_t value;
        bool operator==(const Move& o) const { return control == o.control && value == o.value; }
    };
    std::vector<Move> moves;
    std::vector<bool> limiter;
    std::vector<int> presets;
    void moveControl(Control control, int32_t value) override { moves.push_back({control, value}); }
    void setLimiter(bool on) override { limiter.push_back(on); }
    void choosePreset(int program) override { presets.push_back(program); }
};

void controlChange(Inbox& inbox, int channel, int controller, int value)
{
    const unsigned char bytes[] = {static_cast<unsigned char>(0xB0 | channel), static_cast<unsigned char>(controller),
                                   static_cast<unsigned char>(value)};
    inbox.receive(bytes, 3);
}

TEST(Midi, ControllerValuesMapOntoTheControlRange)
{
    const struct {
        int midi;
        int32_t control;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {63, 50}, {64, 50}, {65, 51}, {126, 99}, {127, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(controlValue(c.midi), c.control) << c.midi;
    // Every step of the knob lands somewhere, in order, never outside 0..100.
    for (int v = 1; v < 128; ++v)
        EXPECT_GE(controlValue(v), controlValue(v - 1));
    EXPECT_FALSE(limiterOn(63));
    EXPECT_TRUE(limiterOn(64));
    EXPECT_TRUE(limiterOn(127));
}

TEST(Midi, LearnTakesTheNextControlChangeAndMovesTheControlToIt)
{
    Inbox inbox;
    Learn learn(inbox);
    Recorder sink;
    // Before learning: a moving knob drives nothing, and is not the one learned.
    controlChange(inbox, 0, 10, 20);
    learn.learn(Control::GrainRate);
    EXPECT_FALSE(learn.poll(sink));
    EXPECT_TRUE(sink.moves.empty());
    EXPECT_EQ(learn.learning(), Control::GrainRate);

    controlChange(inbox, 2, 74, 127);
    controlChange(inbox, 0, 10, 5);  // after the learned one: not learned
    EXPECT_TRUE(learn.poll(sink));
    EXPECT_FALSE(learn.learning().has_value());
    EXPECT_EQ(learn.bindings().sourceOf(Control::GrainRate), (Source{2, 74}));
    ASSERT_EQ(sink.moves.size(), 1u);
    EXPECT_EQ(sink.moves[0], (Recorder::Move{Control::GrainRate, 100}));

    // Same controller number on another channel is another controller.
    sink.moves.clear();
    controlChange(inbox, 0, 74, 64);
    controlChange(inbox, 2, 74, 0);
    EXPECT_FALSE(learn.poll(sink));
    ASSERT_EQ(sink.moves.size(), 1u);
    EXPECT_EQ(sink.moves[0], (Recorder::Move{Control::GrainRate, 0}));
}

TEST(Midi, OneControllerDrivesOneControlAndAssigningAgainMovesIt)
{
    Inbox inbox;
    Learn learn(inbox);
    Recorder sink;
    auto teach = [&](Control control, int controller) {
        learn.learn(control);
        controlChange(inbox, 0, controller, 0);
        EXPECT_TRUE(learn.poll(sink));
    };
    teach(Control::Start, 1);
    teach(Control::End, 2);
    // Controller 1 moves from Start to Jitter.
    teach(Control::Jitter, 1);
    EXPECT_FALSE(learn.bindings().sourceOf(Control::Start));
    EXPECT_EQ(learn.bindings().controlOf(Source{0, 1}), Control::Jitter);
    // End takes controller 3: controller 2 drives nothing now.
    teach(Control::End, 3);
    EXPECT_FALSE(learn.bindings().controlOf(Source{0, 2}));

    sink.moves.clear();
    controlChange(inbox, 0, 1, 127);
    controlChange(inbox, 0, 2, 127);
    controlChange(inbox, 0, 3, 64);
    learn.poll(sink);
    const std::vector<Recorder::Move> expected = {{Control::Jitter, 100}, {Control::End, 50}};
    EXPECT_EQ(sink.moves, expected);

    // Forgetting: the controller drives nothing; forgetting twice says so.
    EXPECT_TRUE(learn.forget(Control::Jitter));
    EXPECT_FALSE(learn.forget(Control::Jitter));
    sink.moves.clear();
    controlChange(inbox, 0, 1, 90);
    learn.poll(sink);
    EXPECT_TRUE(sink.moves.empty());

    // Forgetting the control that waits to learn stops the wait.
    learn.learn(Control::AmpLevel);
    learn.forget(Control::AmpLevel);
    controlChange(inbox, 0, 9, 9);
    EXPECT_FALSE(learn.poll(sink));
    EXPECT_FALSE(learn.bindings().sourceOf(Control::AmpLevel));
}

TEST(Midi, LimiterSwitchesAtTheMiddleAndProgramChangesChoosePresets)
{
    Inbox inbox;
    Learn learn(inbox);
    Recorder sink;
    learn.learn(Control::Limiter);
    controlChange(inbox, 15, 64, 127);
    learn.poll(sink);
    for (int v : {0, 63, 64, 100})
        controlChange(inbox, 15, 64, v), learn.poll(sink);
    EXPECT_EQ(sink.limiter, (std::vector<bool>{true, false, false, true, true}));
    EXPECT_TRUE(sink.moves.empty());

    const unsigned char program3[] = {0xC5, 3};
    const unsigned char program7[] = {0xC0, 7};
    inbox.receive(program3, 2);
    inbox.receive(program7, 2);
    learn.poll(sink);
    learn.poll(sink);
    EXPECT_EQ(sink.presets, (std::vector<int>{7})) << "the latest program, once";
}

TEST(Midi, OtherAndBrokenMessagesAreIgnored)
{
    Inbox inbox;
    Learn learn(inbox);
    Recorder sink;
    learn.learn(Control::Jitter);
    const std::vector<std::vector<unsigned char>> ignored = {
        {0x90, 60, 100},              // note on
        {0x80, 60, 0},                // note off
        {0xE0, 0, 64},                // pitch bend
        {0xF0, 0x7E, 0x7F, 0xF7},     // system exclusive
        {0xF8},                       // clock
        {0xB0, 7},                    // control change cut short
        {0xB0, 0x87, 10},             // data byte with the top bit set
        {0xB0, 7, 0x90},
        {0xC0},                       // program change without its number
        {0xC0, 0x80},
    };
    for (const auto& m : ignored)
        inbox.receive(m.data(), m.size());
    EXPECT_FALSE(learn.poll(sink));
    EXPECT_EQ(learn.learning(), Control::Jitter);
    EXPECT_TRUE(sink.moves.empty() && sink.presets.empty());
    EXPECT_EQ(inbox.messagesReceived(), 0u);
}

// A knob turned as fast as MIDI goes, from another thread, while the GUI side
// polls: each poll applies at most one value per controller, the last value
// always arrives, and the MIDI side allocates nothing.
TEST(Midi, AFloodFromAnotherThreadIsCoalescedWithoutAllocating)
{
    Inbox inbox;
    Learn learn(inbox);
    Recorder sink;
    learn.learn(Control::AmpLevel);
    controlChange(inbox, 0, 7, 0);
    learn.poll(sink);
    learn.learn(Control::ScanRate);
    controlChange(inbox, 0, 8, 0);
    learn.poll(sink);
    sink.moves.reserve(1 << 20);

    constexpr int kMessages = 200000;
    std::atomic<bool> done{false};
    long allocatedBySender = -1;
    std::thread sender([&] {
        const long before = allocations.load();
        for (int i = 0; i < kMessages; ++i) {
            controlChange(inbox, 0, 7, i % 128);
            controlChange(inbox, 0, 8, (i * 3) % 128);
            controlChange(inbox, 1, i % 128, 1);  // unassigned controllers, all over
        }
        controlChange(inbox, 0, 7, 99);
        controlChange(inbox, 0, 8, 1);
        allocatedBySender = allocations.load() - before;
        done = true;
    });
    int polls = 0;
    while (!done) {
        learn.poll(sink);
        ++polls;
    }
    sender.join();
    learn.poll(sink);
    EXPECT_EQ(allocatedBySender, 0);
    EXPECT_LE(learn.largestPoll(), 2) << "one value per assigned controller and poll";
    EXPECT_LE(sink.moves.size(), 2u * static_cast<std::size_t>(polls + 1));
    ASSERT_GE(sink.moves.size(), 2u);
    // Each knob's last move is where it stopped. (The loop's last poll may
    // have come between the two final messages: then the poll after it
    // moves only the second knob.)
    const auto lastOf = [&](Control control) {
        for (auto move = sink.moves.rbegin(); move != sink.moves.rend(); ++move)
            if (move->control == control)
                return move->value;
        return -1;
    };
    EXPECT_EQ(lastOf(Control::AmpLevel), controlValue(99));
    EXPECT_EQ(lastOf(Control::ScanRate), 1);
    EXPECT_EQ(inbox.messagesReceived(), 3u * kMessages + 2u + 2u);
}

// What an inbox was handed: each moved controller once with its latest value
// (channel, controller, value), the latest program (-1: none) and how many
// control and program changes came in all.
struct Received {
    std::vector<std::array<int, 3>> controls;
    int program = -1;
    uint64_t messages = 0;
    bool operator==(const Received& o) const
    {
        return controls == o.controls && program == o.program && messages == o.messages;
    }
};

std::ostream& operator<<(std::ostream& out, const Received& r)
{
    for (const auto& c : r.controls)
        out << "[ch " << c[0] << " cc " << c[1] << " = " << c[2] << "] ";
    return out << "program " << r.program << ", " << r.messages << " messages";
}

Received takeAll(Inbox& inbox)
{
    Received r;
    inbox.drainControls([&](Source s, int value) { r.controls.push_back({s.channel, s.controller, value}); });
    r.program = inbox.takeProgram();
    r.messages = inbox.messagesReceived();
    return r;
}

using Bytes = std::vector<unsigned char>;

TEST(Midi, ParserReadsByteStreamsSplitAnywhere)
{
    const struct {
        const char* what;
        std::vector<Bytes> feeds;
        Received expected;
    } cases[] = {
        {"an unterminated sysex, then control changes (glued on as RtMidi delivers them)",
         {{0xF0, 0x7D, 0x01, 0x02, 0xB0, 0x07, 0x64}, {0xB1, 0x08, 0x10}},
         {{{0, 7, 100}, {1, 8, 16}}, -1, 2}},
        {"an unterminated sysex ended by a control change in the next feed",
         {{0xF0, 0x7D, 0x01, 0x02}, {0xB0, 0x07, 0x64}},
         {{{0, 7, 100}}, -1, 1}},
        {"a sysex split over feeds: its bytes are no data for the status before it, nor after its end",
         {{0xB0, 0x07, 0x10}, {0xF0, 0x07, 0x64}, {0x08, 0x65}, {0xF7}, {0x07, 0x66}, {0xB0, 0x09, 0x01}},
         {{{0, 7, 16}, {0, 9, 1}}, -1, 2}},
        {"running status, within a feed and across feeds",
         {{0xB2, 0x07, 0x10, 0x08, 0x20}, {0x09}, {0x30}},
         {{{2, 7, 16}, {2, 8, 32}, {2, 9, 48}}, -1, 3}},
        {"real-time bytes inside a message, inside running status and inside a sysex",
         {{0xB0, 0xF8, 0x07, 0xFE, 0x64, 0x08}, {0xFA, 0x20}, {0xF0, 0x01, 0xF8, 0x02, 0xFF, 0xF7, 0xB1, 0x05, 0xFC, 0x06}},
         {{{0, 7, 100}, {0, 8, 32}, {1, 5, 6}}, -1, 3}},
        {"data bytes with no status, and after a system common message ends running status",
         {{0x07, 0x64}, {0xB0, 0x07, 0x10, 0xF1, 0x20, 0x08, 0x30}, {0xF2, 0x01, 0x02, 0x09, 0x40}},
         {{{0, 7, 16}}, -1, 1}},
        {"a stray end of sysex ends running status",
         {{0xB0, 0x07, 0x10, 0xF7, 0x08, 0x20}},
         {{{0, 7, 16}}, -1, 1}},
        {"a status byte cuts an unfinished message short",
         {{0xB0, 0x07, 0xB0, 0x08, 0x10}, {0xB3, 0x09, 0xC1, 0x09}},
         {{{0, 8, 16}}, 9, 2}},
        {"program changes, one data byte each, with running status",
         {{0xC3, 0x05, 0x06}},
         {{}, 6, 2}},
        {"notes and pressure are ignored, and their data bytes never become controls",
         {{0x90, 0x3C, 0x64, 0x3C, 0x00, 0x80, 0x3C}, {0x00, 0xD0, 0x40, 0xA0, 0x3C}, {0x10, 0xE0, 0x00, 0x40}},
         {{}, -1, 0}},
    };
    for (const auto& c : cases) {
        Inbox inbox;
        MidiParser parser;
        for (const Bytes& feed : c.feeds)
            parser.feed(feed.data(), feed.size(), inbox);
        EXPECT_EQ(takeAll(inbox), c.expected) << c.what;
    }

    // Reset forgets a message in progress and the running status.
    Inbox inbox;
    MidiParser parser;
    const Bytes started = {0xB0, 0x07, 0x10, 0x08};
    parser.feed(started.data(), started.size(), inbox);
    parser.reset();
    const Bytes rest = {0x20, 0x09, 0x30};
    parser.feed(rest.data(), rest.size(), inbox);
    EXPECT_EQ(takeAll(inbox), (Received{{{0, 7, 16}}, -1, 1}));
}

TEST(Midi, ParserAllocatesNothing)
{
    // Every kind of byte, fed one at a time and in one piece.
    Bytes stream;
    for (int i = 0; i < 2000; ++i) {
        const auto v = static_cast<unsigned char>(i % 128);
        const Bytes part = {0xF0, 0x7D, v, 0xF8, 0xB0, 0x07, v, 0x08, v, 0x90, 0x3C, v, 0xC2, v, 0xF7, 0xF2, v, v};
        stream.insert(stream.end(), part.begin(), part.end());
    }
    Inbox inbox;
    MidiParser parser;
    const long before = allocations.load();
    for (unsigned char byte : stream)
        parser.feed(&byte, 1, inbox);
    parser.feed(stream.data(), stream.size(), inbox);
    parser.reset();
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(inbox.messagesReceived(), 2u * 2000u * 3u);
}

TEST(Midi, AssignmentsFileRoundTripsAndNamesWhatItCannotUse)
{
    BindingTable table;
    table.bind(Control::Start, Source{0, 1});
    table.bind(Control::Limiter, Source{15, 127});
    table.bind(Control::AmpLevel, Source{9, 0});
    const BindingsRead back = parseBindings(serializeBindings(table));
    EXPECT_TRUE(back.problems.empty());
    EXPECT_EQ(back.table, table);
    EXPECT_NE(serializeBindings(table).find("limiter=16/127\n"), std::string::npos) << "channels as devices show them";

    const BindingsRead damaged = parseBindings("# comment\r\n"
                                               "jitter=1/20\r\n"
                                               "volume=1/2\n"
                                               "start=0/3\n"
                                               "start=17/3\n"
                                               "end=1/128\n"
                                               "end=1/-1\n"
                                               "end=1\n"
                                               "end=1/2x\n"
                                               "scan-rate=2/20\n"   // takes 2/20 ...
                                               "grain-size=2/20\n"  // ... and gives it on
                                               "\n");
    EXPECT_EQ(damaged.problems.size(), 7u);
    EXPECT_EQ(damaged.problems.front(), "line 3: \"volume=1/2\"");
    EXPECT_EQ(damaged.table.sourceOf(Control::Jitter), (Source{0, 20}));
    EXPECT_FALSE(damaged.table.sourceOf(Control::ScanRate));
    EXPECT_EQ(damaged.table.sourceOf(Control::GrainSize), (Source{1, 20}));
    EXPECT_FALSE(damaged.table.sourceOf(Control::Start));
    EXPECT_FALSE(damaged.table.sourceOf(Control::End));
}

TEST(Midi, AssignmentsFileLivesBesideTheSettingsAndIsReplacedWhole)
{
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const std::string path = bindingsPath();
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(path, dir.file("obrelle/midi-controllers"));

    const BindingsRead missing = readBindings(path);
    EXPECT_TRUE(missing.table.empty());
    EXPECT_TRUE(missing.problems.empty()) << "no file is the first run";

    BindingTable table;
    table.bind(Control::BufferRate, Source{3, 33});
    std::string error;
    ASSERT_TRUE(writeBindings(path, table, error)) << error;
    EXPECT_EQ(readBindings(path).table, table);
    table.forget(Control::BufferRate);
    ASSERT_TRUE(writeBindings(path, table, error)) << error;
    EXPECT_TRUE(readBindings(path).table.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "obrelle"),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left behind";

    // A folder where the file should be: refused, and said why.
    std::filesystem::create_directories(dir.file("blocked/midi-controllers"));
    EXPECT_FALSE(writeBindings(dir.file("blocked/midi-controllers"), table, error));
    EXPECT_NE(error.find("blocked/midi-controllers"), std::string::npos) << error;
}

// Anything but a readable regular file is one problem that names the file and
// why, and no assignments: the window says so and starts.
TEST(Midi, AnAssignmentsFileThatCannotBeReadIsOneProblem)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    for (const auto& [name, reason] : {std::pair<std::string, std::string>{"folder", "it is a folder, not a file"},
                                       {"pipe", "it is a named pipe (FIFO), not a file"}}) {
        const BindingsRead read = readBindings(dir.file(name));
        EXPECT_TRUE(read.table.empty()) << name;
        EXPECT_EQ(read.problems,
                  std::vector<std::string>{"the file " + dir.file(name) + " could not be read (" + reason + ")"});
    }
    std::ofstream(dir.file("private")) << "start=1/1\n";
    ASSERT_EQ(chmod(dir.file("private").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const int result = obrelle::testing::asOrdinaryUser([&] {
        const BindingsRead read = readBindings(dir.file("private"));
        return read.table.empty() && read.problems.size() == 1
                       && read.problems[0].find("(Permission denied)") != std::string::npos
                   ? 0
                   : 1;
    });
    if (result == obrelle::testing::kNobodyUnavailable)
        GTEST_SKIP() << "cannot become an ordinary user here for the unreadable file";
    EXPECT_EQ(result, 0);
}

// Two copies of the program, each assigning a controller: both assignments
// are in the file, and each copy takes on the other's.
TEST(Midi, TwoCopiesAssigningKeepEachOthersControllers)
{
    TempDir dir;
    const std::string path = dir.file("obrelle/midi-controllers");
    BindingTable first;
    BindingTable second;
    BindingTable saved;
    std::string error;
    first.bind(Control::Start, Source{0, 1});
    ASSERT_TRUE(saveBinding(path, first, Control::Start, saved, error)) << error;
    EXPECT_EQ(saved, first) << "no file yet: this copy's table";
    second.bind(Control::Jitter, Source{1, 2});
    ASSERT_TRUE(saveBinding(path, second, Control::Jitter, saved, error)) << error;
    EXPECT_EQ(saved.sourceOf(Control::Start), (Source{0, 1}));
    EXPECT_EQ(saved.sourceOf(Control::Jitter), (Source{1, 2}));
    EXPECT_EQ(readBindings(path).table, saved);

    // Forgetting in one copy takes out that control only.
    first.forget(Control::Start);
    ASSERT_TRUE(saveBinding(path, first, Control::Start, saved, error)) << error;
    EXPECT_FALSE(readBindings(path).table.sourceOf(Control::Start));
    EXPECT_EQ(readBindings(path).table.sourceOf(Control::Jitter), (Source{1, 2}));

    // A controller one copy takes from a control the other gave it to moves,
    // as assigning again in one copy does.
    first.bind(Control::AmpLevel, Source{1, 2});
    ASSERT_TRUE(saveBinding(path, first, Control::AmpLevel, saved, error)) << error;
    EXPECT_FALSE(saved.sourceOf(Control::Jitter));
    EXPECT_EQ(saved.sourceOf(Control::AmpLevel), (Source{1, 2}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("obrelle")),
                            std::filesystem::directory_iterator()),
              1)
        << "no lock or temporary file left behind";
}

TEST(Midi, OnlySoundCardPortsOfTheSequencerCountAsHardware)
{
    const struct {
        const char* name;
        bool hardware;
    } cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", false},
        {"System:Announce 0:1", false},
        {"nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0", true},
        {"USB Keys:USB Keys MIDI 1 127:0", true},
        {"Some Program:out 128:0", false},
        {"odd name", false},
        {"Card:Port x6:0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAlsaHardwarePort(c.name), c.hardware) << c.name;
}

} // namespace
} // namespace obrelle::midi
