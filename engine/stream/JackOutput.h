// Obrelle's own JACK client: one client "Obrelle" for the whole run, with the
// ports out_1, out_2 (audio), in_1, in_2 (audio, the live input) and midi_in,
// registered once. Stopping, starting,
// loading and changing output settings never touch the ports, so the
// connections other programs made to them stay; while nothing plays, the
// process callback sends silence.
//
// Every call that can wait on the server (joining it, connecting, leaving it)
// runs on a supervising thread of the client's own, never on the caller's: a
// server that stops answering leaves the window answering. When the server
// goes away the client is closed there and the server is looked for again;
// once one runs, the client comes back with the same ports and the
// connections it had.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace obrelle {

struct StreamFeed;

class JackOutput {
public:
    static constexpr const char* kClientName = "Obrelle";
    static constexpr const char* kLeftPort = "out_1";
    static constexpr const char* kRightPort = "out_2";
    static constexpr const char* kMidiPort = "midi_in";
    static constexpr const char* kLeftInput = "in_1";
    static constexpr const char* kRightInput = "in_2";
    // A process cycle hands the feed at most this many frames at a time
    // (more in several turns): what a live input's pending room is sized for.
    static constexpr std::size_t kChunkFrames = 1024;

    // Called on JACK's process thread with each MIDI event that arrives on
    // midi_in: real-time code.
    using MidiReceiver = void (*)(void* context, const unsigned char* bytes, std::size_t size) noexcept;

    // Starts looking for a server at once.
    JackOutput();
    ~JackOutput();
    // Leaves the server for good; waits for that at most a moment when the
    // server no longer answers. Idempotent.
    void close();
    JackOutput(const JackOutput&) = delete;
    JackOutput& operator=(const JackOutput&) = delete;

    // Waits, at most `limit`, until the first attempt to join a server has
    // been made: at start, so that a chosen JACK device is known to be there.
    void waitForFirstAttempt(std::chrono::milliseconds limit);
    // Looks for a server at once, rather than at the next of its regular
    // looks, and waits at most `limit` for the answer. True when connected.
    bool lookNow(std::chrono::milliseconds limit);

    // --- any thread; none of these waits on the server ---
    bool connected() const { return connected_.load(std::memory_order_acquire); }
    // The server's rate, while connected.
    double rate() const { return rate_.load(std::memory_order_acquire); }
    // The client's name on the server ("Obrelle" unless another program had it).
    std::string clientName() const;
    // How often the server went away under the client.
    uint64_t serverLosses() const { return losses_.load(std::memory_order_acquire); }
    // Process cycles run so far.
    uint64_t cycles() const { return cycles_.load(std::memory_order_relaxed); }

    // Plays `feed` (which must stay until stop() returned), or silence when
    // null; a feed with liveInput also takes in_1 and in_2
    // (feedFramesFromDevice). Once stop() returns, no process cycle uses the
    // feed or the engine it reads.
    void start(StreamFeed* feed);
    void stop();
    bool playing() const { return feed_.load(std::memory_order_relaxed) != nullptr; }

    // MIDI from midi_in goes to `receiver`. Once this returns the previous
    // receiver is not called again.
    void setMidiReceiver(MidiReceiver receiver, void* context);
    // `context`'s receiver no longer receives; the one it replaced does again.
    void removeMidiReceiver(void* context);

    // The connections of our ports as remembered (our port's short name and
    // the other port's full name), for tests.
    std::vector<std::pair<std::string, std::string>> rememberedConnections() const;

private:
    struct Midi {
        MidiReceiver receiver;
        void* context;
    };
    struct Connection {
        std::string ours;
        std::string theirs;
        bool operator==(const Connection& o) const { return ours == o.ours && theirs == o.theirs; }
    };

    void supervise();
    bool join();
    void leave();
    void connectFirstTime();
    void connectPending();
    void rememberConnections();
    void* portNamed(const std::string& shortName) const;
    void waitUntilIdle() const;

    // JACK's callbacks, which reach the members below.
    friend struct JackCallbacks;

    // Owned by the supervising thread.
    void* client_ = nullptr;  // jack_client_t*
    void* left_ = nullptr;    // jack_port_t*
    void* right_ = nullptr;
    void* midi_ = nullptr;
    void* leftIn_ = nullptr;
    void* rightIn_ = nullptr;
    bool joinedBefore_ = false;
    std::vector<Connection> pending_;  // to restore, once their other ports are there

    // Interleaved frames of the feed, before they are split into the ports.
    std::unique_ptr<unsigned char[]> scratch_;
    // The input ports' frames, interleaved in the engine's format.
    std::unique_ptr<unsigned char[]> inputScratch_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    bool firstAttemptMade_ = false;
    bool lookNow_ = false;
    uint64_t attempts_ = 0;
    bool closed_ = false;
    bool finished_ = false;
    std::condition_variable finishedSignal_;
    std::string name_;
    std::vector<Connection> remembered_;

    std::atomic<bool> connected_{false};
    std::atomic<double> rate_{0.0};
    std::atomic<uint64_t> losses_{0};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<bool> serverGone_{false};
    std::atomic<bool> connectionsChanged_{false};
    std::atomic<bool> portsAppeared_{false};
    std::atomic<StreamFeed*> feed_{nullptr};
    std::atomic<Midi*> midiReceiver_{nullptr};
    Midi midiSlots_[2]{};
    Midi previousMidi_{};
    int midiSlot_ = 0;
    // Set while a process cycle runs: stop() waits for it to fall.
    std::atomic<bool> busy_{false};

    std::thread thread_;
};

// The process's one JACK client, started on first use.
JackOutput& jackOutput();
// Ends it, if it was ever started (at the program's end).
void closeJackOutput();

} // namespace obrelle
