// Clients of a PipeWire server of the test's own (tests/support/run-pipewire),
// run as PipeWire's own tools: one records what a sink plays, another plays
// a sound file into a source.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrelle::testing {

// Starts a program with its arguments; -1 when it could not. `quiet`: its
// messages go nowhere.
inline pid_t spawnTool(const std::vector<std::string>& args, bool quiet = false)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a program to its end, quietly; true when it exits with 0.
inline bool runTool(const std::vector<std::string>& args)
{
    const pid_t pid = spawnTool(args, true);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A tool that runs until stopped: SIGINT, on which pw-record completes its file.
class PipeWireTool {
public:
    explicit PipeWireTool(const std::vector<std::string>& args) : pid_(spawnTool(args)) {}
    ~PipeWireTool() { stop(); }
    PipeWireTool(const PipeWireTool&) = delete;
    PipeWireTool& operator=(const PipeWireTool&) = delete;
    bool running() const { return pid_ > 0; }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Records what `sink` plays into a WAV file, 48 kHz float stereo, until
// stopped. Without stream.capture.sink pw-record would take the default
// source instead whenever there is one.
class SinkRecorder : public PipeWireTool {
public:
    SinkRecorder(const std::string& sink, const std::string& path)
        : PipeWireTool({"pw-record", "-P", "{ stream.capture.sink=true }", "--target", sink, "--rate", "48000",
                        "--channels", "2", "--format", "f32", path})
    {
    }
};

// Plays a stereo sound file into a virtual source's inputs, as a device's
// capture would arrive there. Aimed at the source with --target, the file
// would reach only the source's monitor: the player's ports are linked to
// the source's inputs instead.
class SourceFeeder : public PipeWireTool {
public:
    SourceFeeder(const std::string& source, const std::string& path)
        : PipeWireTool({"pw-cat", "--playback", "-P", "{ node.name=obrelle-test-feed node.autoconnect=false }", path})
    {
        if (!running())
            return;
        // The player's ports appear once it has started.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool left = false;
        bool right = false;
        while (!(left && right) && std::chrono::steady_clock::now() < deadline) {
            left = left || runTool({"pw-link", "obrelle-test-feed:output_FL", source + ":input_FL"});
            right = right || runTool({"pw-link", "obrelle-test-feed:output_FR", source + ":input_FR"});
            if (!(left && right))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        linked_ = left && right;
    }
    bool linked() const { return linked_; }

private:
    bool linked_ = false;
};

} // namespace obrelle::testing
