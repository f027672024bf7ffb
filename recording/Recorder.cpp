/*
 * Moves the recorded sound from the audio callback's ring to a WAV file on a writer thread, and
 * turns the outcome into messages for the user. start opens the file, sizes the ring's frames to
 * the sample width and launches writeLoop. writeLoop polls the ring and writes a chunk when enough
 * frames are waiting or some have waited too long. finish raises stopping_, joins the thread and
 * adds the dropped count. result_ is touched only by the writer until the join hands it to finish,
 * while writeFailed_ lets hasProblem see a failed write sooner.
 */
#include "recording/Recorder.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace obrelle {

namespace {

// The header is rewritten with every write, so writes go in chunks of at
// least this many frames, or whatever has waited a quarter of a second.
constexpr std::size_t kChunkFrames = 16384;
constexpr auto kMostWait = std::chrono::milliseconds(250);
constexpr auto kPoll = std::chrono::milliseconds(5);

// Library messages end with a full stop of their own; the sentences here add one.
std::string withoutFullStop(std::string text)
{
    // "Disk full. " becomes "Disk full", so the sentence that adds ". " ends with a single full
    // stop.
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string secondsText(int64_t frames, int32_t sampleRate)
{
    // 72000 frames at 48000 give "1.5"; problem calls this only with a rate above zero.
    const double seconds = static_cast<double>(frames) / sampleRate;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// A path's last part, and the folder before it as the user reads it: empty
// parts ("//") left out, "/" for the root, empty for a bare name.
void splitPath(const std::string& path, std::string& name, std::string& folder)
{
    // "/a//b/c.wav" gives "c.wav" in "/a/b", "a/c.wav" gives folder "a", "/c.wav" gives "/", and
    // "c.wav" gives an empty folder.
    const std::string::size_type slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    folder.clear();
    if (slash == std::string::npos)
        return;
    std::string::size_type start = 0;
    while (start < slash) {
        const std::string::size_type end = path.find('/', start);
        if (end > start)
            folder += (folder.empty() && path[0] != '/' ? "" : "/") + path.substr(start, end - start);
        start = end + 1;
    }
    if (folder.empty() && path[0] == '/')
        folder = "/";
}

} // namespace

std::string recordingEndedText(const std::string& path, const std::string& when)
{
    std::string name;
    std::string folder;
    splitPath(path, name, folder);
    return "The recording \"" + name + "\" ended " + when + "; it is complete, in " + folder + ".";
}

std::string RecordingResult::problem(int32_t sampleRate) const
{
    std::string text;
    const auto line = [&text](const std::string& sentence) { text += (text.empty() ? "" : "\n") + sentence; };
    if (!writeError.empty())
        line("Writing the recording \"" + path + "\" failed: " + withoutFullStop(writeError) + ".");
    if (framesDropped > 0)
        line("The recording \"" + path + "\" is missing " + std::to_string(framesDropped) +
             " frames: the disk did not keep up with the sound.");
    if (!closeError.empty())
        line("Closing the recording \"" + path + "\" failed: " + withoutFullStop(closeError) + ".");
    // The closing sentence is added only when something went wrong and the close succeeded; for
    // example, a drop alone, with 96000 frames written at 48000, adds "2.0 seconds (96000
    // frames)".
    if (!text.empty() && closeError.empty()) {
        if (sampleRate > 0)
            line("The file holds the " + secondsText(framesWritten, sampleRate) + " seconds (" +
                 std::to_string(framesWritten) + " frames) recorded until then.");
        else
            line("The file holds the " + std::to_string(framesWritten) + " frames recorded until then.");
    }
    return text;
}

Recorder::Recorder(std::size_t ringBytes) : ring_(ringBytes)
{
}

Recorder::~Recorder()
{
    // A thread still joinable at destruction calls std::terminate, so a running recording is
    // finished here.
    if (active())
        finish();
}

bool Recorder::start(const std::string& path, int32_t sampleRate, int32_t bitDepth, std::string& error)
{
    // Starting again ends the current file first, and its result is dropped.
    if (active())
        finish();
    if (!file_.open(path, sampleRate, bitDepth, error))
        return false;
    file_.keepHeaderUpdated();
    bitDepth_ = bitDepth;
    // bitDepth 2 stores two int16_t per frame; any other value stores two int32_t.
    ring_.reset(bitDepth == 2 ? 2 * sizeof(int16_t) : 2 * sizeof(int32_t));
    dropped_.store(0);
    stopping_.store(false);
    result_ = RecordingResult{};
    result_.path = path;
    // The thread starts last, after every field it reads has been reset.
    writer_ = std::thread(&Recorder::writeLoop, this);
    return true;
}

void Recorder::writeLoop()
{
    std::vector<unsigned char> chunk(kChunkFrames * ring_.frameBytes());
    auto lastWrite = std::chrono::steady_clock::now();
    for (;;) {
        // stopping_ is read before the ring is, and its acquire pairs with finish's release, so
        // every frame pushed before finish is seen on the last pass.
        const bool last = stopping_.load(std::memory_order_acquire);
        const std::size_t ready = ring_.readableFrames();
        // 20000 frames waiting are due at once; 100 frames are due after 250 ms; an empty ring is
        // never due.
        const bool due = ready >= kChunkFrames || (ready > 0 && std::chrono::steady_clock::now() - lastWrite >= kMostWait);
        if (!due && !last) {
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        const std::size_t frames = ring_.pop(chunk.data(), kChunkFrames);
        // After a failed write, chunks are still popped but thrown away, so the ring empties and
        // the loop can end.
        if (frames > 0 && result_.writeError.empty()) {
            const int64_t n = static_cast<int64_t>(frames);
            const int64_t written = bitDepth_ == 2 ? file_.write(reinterpret_cast<int16_t*>(chunk.data()), n)
                                                   : file_.write(reinterpret_cast<int32_t*>(chunk.data()), n);
            result_.framesWritten += written;
            if (written != n) {
                result_.writeError = file_.lastError();
                writeFailed_.store(true, std::memory_order_relaxed);
            }
        }
        lastWrite = std::chrono::steady_clock::now();
        // The loop ends only when stopping has been asked and the ring is empty; a backlog larger
        // than a chunk takes more passes.
        if (last && ring_.readableFrames() == 0)
            break;
    }
    file_.close(result_.closeError);
}

RecordingResult Recorder::finish()
{
    if (!active())
        return RecordingResult{};
    stopping_.store(true, std::memory_order_release);
    // The join makes the writer's result_ visible here, and the dropped count is read only after
    // it.
    writer_.join();
    result_.framesDropped = dropped_.load();
    // Clearing the flag lets hasProblem start the next recording clean, while the returned result
    // keeps writeError.
    writeFailed_.store(false, std::memory_order_relaxed);
    return result_;
}

} // namespace obrelle
