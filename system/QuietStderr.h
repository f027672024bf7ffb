// Points the process's standard error at /dev/null while it lives, for the
// moments a sound or MIDI library probes (a JACK server that does not run,
// ALSA's configuration, a missing sequencer) and prints on its own: what
// matters is in the library's results. GUI thread only.
#pragma once

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace obrelle {

class QuietStderr {
public:
    QuietStderr()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~QuietStderr()
    {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

} // namespace obrelle
