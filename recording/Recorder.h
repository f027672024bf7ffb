// Recording the output to a WAV file. The audio callback only copies each
// buffer into a lock-free ring; a writer thread owns the file, drains the ring
// in large chunks and keeps the WAV header valid as it goes, so a recording
// cut short by a crash is still a readable file.
#pragma once

#include "engine/FrameRing.h"
#include "recording/WavWriter.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace obrelle {

struct RecordingResult {
    std::string path;
    int64_t framesWritten = 0;
    uint64_t framesDropped = 0;  // did not fit in the ring
    std::string writeError;      // empty when every write succeeded
    std::string closeError;

    bool complete() const { return framesDropped == 0 && writeError.empty() && closeError.empty(); }
    // What to tell the user when the recording is not complete: the file, what
    // went wrong and, given the rate it was recorded at, how much it holds.
    std::string problem(int32_t sampleRate = 0) const;
};

// What to tell the user of a recording that ended complete without being
// asked to: "The recording "NAME" ended WHEN; it is complete, in FOLDER."
std::string recordingEndedText(const std::string& path, const std::string& when);

class Recorder {
public:
    // Frames the ring holds: about 20 seconds at 48 kHz, far more than the
    // writer ever lets pile up.
    static constexpr std::size_t kRingBytes = std::size_t{8} << 20;

    explicit Recorder(std::size_t ringBytes = kRingBytes);
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder();

    // Creates the file and starts the writer. On failure nothing is running
    // and `error` names the path and the reason.
    bool start(const std::string& path, int32_t sampleRate, int32_t bitDepth, std::string& error);
    bool active() const { return writer_.joinable(); }

    // Where the audio callback puts the recorded buffers, and where it counts
    // the frames of any buffer that did not fit.
    FrameRing& ring() { return ring_; }
    std::atomic<uint64_t>& dropped() { return dropped_; }

    // The recording has lost sound so far: a write failed, or a buffer did not
    // fit in the ring. Any thread may ask; the GUI's timer does, so that the
    // loss is reported when it happens rather than at Stop.
    bool hasProblem() const
    {
        return writeFailed_.load(std::memory_order_relaxed) || dropped_.load(std::memory_order_relaxed) > 0;
    }

    // Call once nothing can push any more: writes what is left, closes the
    // file and stops the writer. Returns what happened.
    RecordingResult finish();

private:
    void writeLoop();

    FrameRing ring_;
    std::atomic<uint64_t> dropped_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> writeFailed_{false};  // written by the writer thread
    std::thread writer_;
    WavWriter file_;
    int32_t bitDepth_ = 2;
    RecordingResult result_;
};

} // namespace obrelle
