#include "engine/stream/JackOutput.h"

#include "engine/GrainCallback.h"
#include "engine/ViewSnapshot.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace obrelle {

namespace {

using Clock = std::chrono::steady_clock;

// Frames of the feed converted at a time; a longer period takes several turns.
constexpr std::size_t kScratchFrames = JackOutput::kChunkFrames;
constexpr std::size_t kScratchBytes = kScratchFrames * 2 * sizeof(int32_t);
// Looking for a server that is not there costs a failed socket connection.
constexpr std::chrono::milliseconds kLookAgain{1000};
constexpr std::chrono::milliseconds kTick{100};
// A connection change is remembered once it has stood this long: a server
// shutting down disconnects everything just before it says it is going.
constexpr std::chrono::milliseconds kSettle{300};
// The most a process cycle can take before stop() stops waiting for it.
constexpr std::chrono::seconds kCycleLimit{2};
// How long the client waits after its server went away before closing.
constexpr std::chrono::milliseconds kLetTheNewsSettle{100};

void quiet(const char* /*message*/) {}

jack_client_t* asClient(void* p) { return static_cast<jack_client_t*>(p); }
jack_port_t* asPort(void* p) { return static_cast<jack_port_t*>(p); }

// MIDI events are read in pieces of this many bytes.
constexpr std::size_t kMidiPiece = 64;

// A MIDI event's bytes lie in JACK's shared memory, written by the sending
// client and handed over by the server's signalling, which ThreadSanitizer
// cannot follow (in the tests the sender is a client of the same process):
// they are copied out uninstrumented, byte by byte.
__attribute__((no_sanitize("thread"))) void copyOut(unsigned char* to, const unsigned char* from,
                                                    std::size_t n) noexcept OBRELLE_REALTIME
{
    const volatile unsigned char* source = from;
    for (std::size_t i = 0; i < n; ++i)
        to[i] = source[i];
}

// Interleaved engine frames (int16 or full-range int32) into the two ports.
template <typename Sample>
void split(const unsigned char* in, float* left, float* right, std::size_t frames) noexcept OBRELLE_REALTIME
{
    const auto* s = reinterpret_cast<const Sample*>(in);
    constexpr float scale = 1.0f / (static_cast<float>(std::numeric_limits<Sample>::max()) + 1.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(s[2 * i]) * scale;
        right[i] = static_cast<float>(s[2 * i + 1]) * scale;
    }
}

// The two input ports into interleaved engine frames, clipped to full scale.
template <typename Sample>
void interleave(const float* left, const float* right, unsigned char* out, std::size_t frames) noexcept OBRELLE_REALTIME
{
    auto* s = reinterpret_cast<Sample*>(out);
    constexpr double scale = static_cast<double>(std::numeric_limits<Sample>::max()) + 1.0;
    constexpr double top = static_cast<double>(std::numeric_limits<Sample>::max());
    constexpr double bottom = static_cast<double>(std::numeric_limits<Sample>::min());
    for (std::size_t i = 0; i < frames; ++i) {
        const double l = static_cast<double>(left[i]) * scale;
        const double r = static_cast<double>(right[i]) * scale;
        s[2 * i] = static_cast<Sample>(l > top ? top : (l < bottom ? bottom : l));
        s[2 * i + 1] = static_cast<Sample>(r > top ? top : (r < bottom ? bottom : r));
    }
}

} // namespace

JackOutput::JackOutput()
    : scratch_(std::make_unique<unsigned char[]>(kScratchBytes)),
      inputScratch_(std::make_unique<unsigned char[]>(kScratchBytes))
{
    // What libjack says of a server it cannot find, or one that went away, is
    // for the message the window gives, not the terminal.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    thread_ = std::thread([this] { supervise(); });
}

JackOutput::~JackOutput()
{
    close();
}

void JackOutput::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        quit_ = true;
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    // A server that does not answer would keep the client's closing waiting:
    // then the program ends without it.
    if (finishedSignal_.wait_for(lock, std::chrono::milliseconds(1500), [this] { return finished_; })) {
        lock.unlock();
        thread_.join();
    } else {
        thread_.detach();
    }
}

void JackOutput::waitForFirstAttempt(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, limit, [this] { return firstAttemptMade_; });
}

bool JackOutput::lookNow(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (connected())
        return true;
    const uint64_t before = attempts_;
    lookNow_ = true;
    wake_.notify_all();
    wake_.wait_for(lock, limit, [&] { return attempts_ != before; });
    return connected();
}

std::string JackOutput::clientName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
}

std::vector<std::pair<std::string, std::string>> JackOutput::rememberedConnections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, std::string>> list;
    for (const Connection& c : remembered_)
        list.emplace_back(c.ours, c.theirs);
    return list;
}

void JackOutput::waitUntilIdle() const
{
    const auto deadline = Clock::now() + kCycleLimit;
    while (busy_.load(std::memory_order_seq_cst) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void JackOutput::start(StreamFeed* feed)
{
    feed_.store(feed, std::memory_order_seq_cst);
}

void JackOutput::stop()
{
    // With the feed taken away first, a cycle either saw it gone or is still
    // running and is waited for: after that none reads the engine.
    feed_.store(nullptr, std::memory_order_seq_cst);
    waitUntilIdle();
}

void JackOutput::setMidiReceiver(MidiReceiver receiver, void* context)
{
    // The slot not in use is filled, then handed over.
    if (const Midi* current = midiReceiver_.load(std::memory_order_seq_cst))
        previousMidi_ = *current;
    midiSlot_ = 1 - midiSlot_;
    midiSlots_[midiSlot_] = Midi{receiver, context};
    midiReceiver_.store(&midiSlots_[midiSlot_], std::memory_order_seq_cst);
    waitUntilIdle();
}

void JackOutput::removeMidiReceiver(void* context)
{
    const Midi* current = midiReceiver_.load(std::memory_order_seq_cst);
    if (!current || current->context != context)
        return;
    // The one it replaced, if any, receives again (a second window's wiring
    // gone, the first one's is back).
    if (previousMidi_.receiver && previousMidi_.context != context) {
        const Midi previous = previousMidi_;
        previousMidi_ = Midi{};
        setMidiReceiver(previous.receiver, previous.context);
        previousMidi_ = Midi{};
        return;
    }
    midiReceiver_.store(nullptr, std::memory_order_seq_cst);
    waitUntilIdle();
}

struct JackCallbacks {
// --- the process thread ---

static int process(jack_nframes_t frames, void* self) noexcept OBRELLE_REALTIME
{
    auto& me = *static_cast<JackOutput*>(self);
    me.busy_.store(true, std::memory_order_seq_cst);
    me.cycles_.fetch_add(1, std::memory_order_relaxed);

    if (me.midi_) {
        void* events = jack_port_get_buffer(asPort(me.midi_), frames);
        const JackOutput::Midi* midi = me.midiReceiver_.load(std::memory_order_seq_cst);
        const uint32_t count = midi ? jack_midi_get_event_count(events) : 0;
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, events, i) != 0)
                continue;
            // In pieces through a small copy of our own (see copyOut).
            unsigned char piece[kMidiPiece];
            for (std::size_t at = 0; at < event.size; at += kMidiPiece) {
                const std::size_t n = std::min<std::size_t>(kMidiPiece, event.size - at);
                copyOut(piece, event.buffer + at, n);
                midi->receiver(midi->context, piece, n);
            }
        }
    }

    auto* left = static_cast<float*>(jack_port_get_buffer(asPort(me.left_), frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(asPort(me.right_), frames));
    StreamFeed* feed = me.feed_.load(std::memory_order_seq_cst);
    if (!feed) {
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
    } else {
        const bool wide = feed->frameBytes != 2 * sizeof(int16_t);
        const bool live = feed->liveInput && me.leftIn_ && me.rightIn_;
        const float* leftIn = nullptr;
        const float* rightIn = nullptr;
        if (live) {
            leftIn = static_cast<const float*>(jack_port_get_buffer(asPort(me.leftIn_), frames));
            rightIn = static_cast<const float*>(jack_port_get_buffer(asPort(me.rightIn_), frames));
        }
        std::size_t done = 0;
        while (done < frames) {
            const std::size_t n = std::min<std::size_t>(kScratchFrames, frames - done);
            if (live) {
                if (wide)
                    interleave<int32_t>(leftIn + done, rightIn + done, me.inputScratch_.get(), n);
                else
                    interleave<int16_t>(leftIn + done, rightIn + done, me.inputScratch_.get(), n);
                feedFramesFromDevice(*feed, me.inputScratch_.get(), 2, me.scratch_.get(), n, false);
            } else {
                feedFrames(*feed, me.scratch_.get(), n, false);
            }
            if (wide)
                split<int32_t>(me.scratch_.get(), left + done, right + done, n);
            else
                split<int16_t>(me.scratch_.get(), left + done, right + done, n);
            done += n;
        }
    }
    me.busy_.store(false, std::memory_order_release);
    return 0;
}

// --- JACK's notification thread: flags only ---

static int xrun(void* self) noexcept
{
    if (static_cast<JackOutput*>(self)->playing())
        processView().dropouts.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

static void shutdown(jack_status_t /*code*/, const char* /*reason*/, void* self) noexcept
{
    auto& me = *static_cast<JackOutput*>(self);
    me.connected_.store(false, std::memory_order_release);
    me.serverGone_.store(true, std::memory_order_release);
    me.losses_.fetch_add(1, std::memory_order_acq_rel);
    me.wake_.notify_all();
}

static void portConnected(jack_port_id_t /*a*/, jack_port_id_t /*b*/, int /*connect*/, void* self) noexcept
{
    static_cast<JackOutput*>(self)->connectionsChanged_.store(true, std::memory_order_release);
}

static void portRegistered(jack_port_id_t /*port*/, int registered, void* self) noexcept
{
    if (registered)
        static_cast<JackOutput*>(self)->portsAppeared_.store(true, std::memory_order_release);
}

};

// --- the supervising thread ---

void JackOutput::supervise()
{
    // When the last connection change will have settled; none pending: max.
    Clock::time_point settleAt = Clock::time_point::max();
    auto lookedAt = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!client_) {
            lookNow_ = false;
            lock.unlock();
            const bool joined = join();
            lock.lock();
            firstAttemptMade_ = true;
            ++attempts_;
            wake_.notify_all();
            if (!joined) {
                wake_.wait_for(lock, kLookAgain, [this] { return quit_ || lookNow_; });
                continue;
            }
            settleAt = Clock::time_point::max();
            lookedAt = Clock::now();
        }
        wake_.wait_for(lock, kTick, [this] { return quit_ || serverGone_.load(std::memory_order_acquire); });
        if (quit_)
            break;
        lock.unlock();
        const auto now = Clock::now();
        if (serverGone_.load(std::memory_order_acquire)) {
            // libjack's own thread that brought the news winds down by itself
            // after the callback; closing the client cancels that thread, and
            // doing so while it still holds one of libjack's locks leaves the
            // lock taken for good (the close then waits on it forever). The
            // window knows of the loss already; only the leaving waits.
            lock.lock();
            wake_.wait_for(lock, kLetTheNewsSettle, [this] { return quit_; });
            lock.unlock();
            leave();
        } else {
            if (connectionsChanged_.exchange(false, std::memory_order_acq_rel))
                settleAt = now + kSettle;
            if (portsAppeared_.exchange(false, std::memory_order_acq_rel) || now - lookedAt > kLookAgain) {
                lookedAt = now;
                connectPending();
            }
            if (now >= settleAt) {
                settleAt = Clock::time_point::max();
                rememberConnections();
            }
        }
        lock.lock();
    }
    lock.unlock();
    if (client_)
        leave();
    lock.lock();
    finished_ = true;
    finishedSignal_.notify_all();
}

bool JackOutput::join()
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client)
        return false;
    left_ = jack_port_register(client, kLeftPort, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    right_ = jack_port_register(client, kRightPort, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    midi_ = jack_port_register(client, kMidiPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    leftIn_ = jack_port_register(client, kLeftInput, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    rightIn_ = jack_port_register(client, kRightInput, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    serverGone_.store(false, std::memory_order_release);
    jack_set_process_callback(client, &JackCallbacks::process, this);
    jack_set_xrun_callback(client, &JackCallbacks::xrun, this);
    jack_on_info_shutdown(client, &JackCallbacks::shutdown, this);
    jack_set_port_connect_callback(client, &JackCallbacks::portConnected, this);
    jack_set_port_registration_callback(client, &JackCallbacks::portRegistered, this);
    if (!left_ || !right_ || jack_activate(client) != 0) {
        jack_client_close(client);
        left_ = right_ = midi_ = leftIn_ = rightIn_ = nullptr;
        return false;
    }
    client_ = client;
    rate_.store(static_cast<double>(jack_get_sample_rate(client)), std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = jack_get_client_name(client);
        pending_ = remembered_;
    }
    connected_.store(true, std::memory_order_release);
    if (!joinedBefore_)
        connectFirstTime();
    else
        connectPending();
    joinedBefore_ = true;
    return true;
}

void JackOutput::leave()
{
    connected_.store(false, std::memory_order_release);
    // After the server went away, closing releases what the client still
    // maps of it (its shared memory) and returns at once.
    jack_client_close(asClient(client_));
    client_ = nullptr;
    left_ = right_ = midi_ = leftIn_ = rightIn_ = nullptr;
    serverGone_.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lock(mutex_);
    name_.clear();
}

void JackOutput::connectFirstTime()
{
    jack_client_t* client = asClient(client_);
    const std::string name = jack_get_client_name(client);
    if (const char** playback =
            jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
        if (playback[0])
            jack_connect(client, (name + ":" + kLeftPort).c_str(), playback[0]);
        if (playback[0] && playback[1])
            jack_connect(client, (name + ":" + kRightPort).c_str(), playback[1]);
        jack_free(playback);
    }
    if (const char** capture =
            jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput)) {
        if (capture[0] && leftIn_)
            jack_connect(client, capture[0], (name + ":" + kLeftInput).c_str());
        if (capture[0] && capture[1] && rightIn_)
            jack_connect(client, capture[1], (name + ":" + kRightInput).c_str());
        jack_free(capture);
    }
    if (midi_) {
        if (const char** keyboards =
                jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput)) {
            for (int i = 0; keyboards[i]; ++i)
                jack_connect(client, keyboards[i], (name + ":" + kMidiPort).c_str());
            jack_free(keyboards);
        }
    }
}

void* JackOutput::portNamed(const std::string& shortName) const
{
    if (shortName == kLeftPort)
        return left_;
    if (shortName == kRightPort)
        return right_;
    if (shortName == kMidiPort)
        return midi_;
    if (shortName == kLeftInput)
        return leftIn_;
    if (shortName == kRightInput)
        return rightIn_;
    return nullptr;
}

void JackOutput::connectPending()
{
    std::vector<Connection> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending = pending_;
    }
    if (pending.empty())
        return;
    jack_client_t* client = asClient(client_);
    std::vector<Connection> still;
    for (const Connection& c : pending) {
        auto* ours = asPort(portNamed(c.ours));
        jack_port_t* theirs = jack_port_by_name(client, c.theirs.c_str());
        if (!ours || !theirs) {
            still.push_back(c);
            continue;
        }
        const bool output = (jack_port_flags(ours) & JackPortIsOutput) != 0;
        const int result = output ? jack_connect(client, jack_port_name(ours), c.theirs.c_str())
                                  : jack_connect(client, c.theirs.c_str(), jack_port_name(ours));
        if (result != 0 && result != EEXIST)
            still.push_back(c);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = still;
}

void JackOutput::rememberConnections()
{
    std::vector<Connection> now;
    jack_client_t* client = asClient(client_);
    for (const char* shortName : {kLeftPort, kRightPort, kMidiPort, kLeftInput, kRightInput}) {
        auto* port = asPort(portNamed(shortName));
        if (!port)
            continue;
        if (const char** others = jack_port_get_all_connections(client, port)) {
            for (int i = 0; others[i]; ++i)
                now.push_back({shortName, others[i]});
            jack_free(others);
        }
    }
    if (serverGone_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Those still waiting for their other port are kept too.
    for (const Connection& c : pending_)
        if (std::find(now.begin(), now.end(), c) == now.end())
            now.push_back(c);
    remembered_ = now;
}

namespace {

std::atomic<JackOutput*> theOutput{nullptr};

} // namespace

JackOutput& jackOutput()
{
    // Never destroyed: closeJackOutput() ends it, and the program's end must
    // not wait on a server that stopped answering, nor pull the client from
    // under a thread still waiting on one.
    static JackOutput* output = [] {
        auto* made = new JackOutput;
        theOutput.store(made);
        return made;
    }();
    return *output;
}

void closeJackOutput()
{
    if (JackOutput* output = theOutput.load())
        output->close();
}

} // namespace obrelle
