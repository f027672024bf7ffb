// A JACK server of the test's own: jackd on the dummy driver, under the name
// tests/support/run-server (or run-jack) chose for the run, stopped with the
// test.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrelle::testing {

class JackServer {
public:
    explicit JackServer(int rate = 44100)
    {
        const std::string r = std::to_string(rate);
        const char* argv[] = {"jackd", "--no-realtime", "--sync", "-d", "dummy", "-r", r.c_str(), "-p", "256", nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const char* log = std::getenv("OBRELLE_TEST_SERVER_LOG");
        posix_spawn_file_actions_addopen(&files, 1, log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawnp(&pid_, "jackd", &files, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        // run-server stops what a test that died left running.
        if (const char* list = std::getenv("OBRELLE_TEST_SERVER_PIDS"); list && pid_ > 0)
            std::ofstream(list, std::ios::app) << pid_ << "\n";
        // Ready once a client can join it: asked from another process, so
        // that this one's libjack is not opening and closing a client while
        // the program's client leaves a server that went away (libjack can
        // deadlock on that).
        for (int i = 0; pid_ > 0 && i < 100; ++i) {
            if (std::system("jack_lsp >/dev/null 2>&1") == 0) {
                ready_ = true;
                break;
            }
            usleep(100000);
        }
    }
    ~JackServer() { kill(); }
    bool ready() const { return ready_; }
    // The server stops answering (as a stalled or swapped-out one does), and
    // goes on.
    void pause() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }
    // The server shuts down; its clients are told it has gone. (Killed
    // outright it would leave its entry in JACK's registry of servers, which
    // holds eight, and its shared memory behind.)
    void kill(int signal = SIGTERM)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, signal);
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            usleep(50000);
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace obrelle::testing
