// obrelle-render: renders Obrelle's grain cloud offline to a WAV file.
#include "tools/render/Render.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    obrelle::RenderOptions options;
    bool help = false;
    std::string error;
    if (!obrelle::parseRenderOptions(args, options, help, error)) {
        std::fprintf(stderr, "obrelle-render: %s\nTry 'obrelle-render --help'.\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(obrelle::renderUsage().c_str(), stdout);
        return 0;
    }

    const bool terminal = isatty(STDERR_FILENO) == 1;
    auto lastShown = std::chrono::steady_clock::now();
    bool shown = false;
    auto progress = [&](double done) {
        const auto t = std::chrono::steady_clock::now();
        if (!terminal || t - lastShown < std::chrono::milliseconds(250))
            return;
        lastShown = t;
        shown = true;
        std::fprintf(stderr, "\robrelle-render: %3d%%", static_cast<int>(done * 100.0));
    };

    obrelle::RenderSummary summary;
    const bool ok = obrelle::renderToFile(options, summary, error, progress);
    if (shown)
        std::fputs("\r\033[K", stderr);
    if (!ok) {
        std::fprintf(stderr, "obrelle-render: %s\n", error.c_str());
        return 1;
    }
    const double audio = static_cast<double>(summary.frames) / summary.sampleRate;
    const double speed = summary.seconds > 0.0 ? audio / summary.seconds : 0.0;
    std::fprintf(stderr,
                 "obrelle-render: %lld frames in %lld buffers, peak %zu live grains, %s%s, %.1fx real time\n",
                 static_cast<long long>(summary.frames), static_cast<long long>(summary.buffers),
                 summary.peakGrains, summary.overloaded ? "overloaded" : "no overload",
                 summary.grainsSkipped ? ", grains skipped (store full)" : "", speed);
    return 0;
}
