// obrelle-render: renders Obrelle's grain cloud offline to a sound file.
#include "recording/WholeFile.h"
#include "tools/render/Render.h"

#include "presets/PresetFile.h"
#include "presets/PresetLocation.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The program's presets, found as the program itself finds them: beside it,
// or the user's copy.
bool takePreset(obrelle::RenderOptions& options, std::string& error)
{
    std::string folder = obrelle::runningProgramFolder();
    if (folder.empty())
        folder = ".";
    const std::string file = obrelle::presetFileToRead(obrelle::presetLocation(folder));
    obrelle::PresetTable table;
    std::string reason;
    if (!obrelle::readPresetFile(file, table, &reason)) {
        error = "cannot read the presets in \"" + file + "\" for --preset ("
              + (reason.empty() ? "there is no such file" : reason) + ")";
        return false;
    }
    return obrelle::applyRenderPreset(options, table, file, error);
}

// Read by the stop handler; set once, before the handler is installed.
const char* partialFile = nullptr;
const char* stoppedNote = nullptr;

// Ctrl-C, SIGTERM or SIGHUP: the half-written render goes, the output stays
// as it was. Only async-signal-safe calls here.
extern "C" void onStop(int sig)
{
    unlink(partialFile);
    const ssize_t ignored = write(STDERR_FILENO, stoppedNote, std::strlen(stoppedNote));
    (void)ignored;
    _exit(128 + sig);
}

void removePartialOnStop(const std::string& partial, const std::string& note)
{
    static std::string file;
    static std::string text;
    file = partial;
    text = note;
    partialFile = file.c_str();
    stoppedNote = text.c_str();
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    const int stops[] = {SIGTERM, SIGINT, SIGHUP};
    for (const int sig : stops)
        sigaddset(&action.sa_mask, sig);  // one stop at a time
    for (const int sig : stops)
        sigaction(sig, &action, nullptr);
}

} // namespace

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
    if (options.version) {
        std::puts("obrelle-render (Obrelle) " OBRELLE_VERSION);
        return 0;
    }
    if (!options.preset.empty() && !takePreset(options, error)) {
        std::fprintf(stderr, "obrelle-render: %s\n", error.c_str());
        return 2;
    }
    if (!obrelle::checkRenderOutput(options, error)) {
        std::fprintf(stderr, "obrelle-render: %s\n", error.c_str());
        return 2;
    }

    const bool terminal = isatty(STDERR_FILENO) == 1;
    removePartialOnStop(obrelle::partialPathFor(options.output),
                        std::string(terminal ? "\r\033[K" : "") + "obrelle-render: stopped; \"" + options.output +
                            "\" was not written\n");
    // On a terminal, a render that is not over within a second says how far
    // it has come; piped or redirected output stays clean for scripts.
    auto lastShown = std::chrono::steady_clock::now() + std::chrono::milliseconds(750);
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
    // From here the output is complete, or the partial file already gone.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        std::signal(sig, SIG_DFL);
    if (shown)
        std::fputs("\r\033[K", stderr);
    if (!ok) {
        std::fprintf(stderr, "obrelle-render: %s\n", error.c_str());
        return 1;
    }
    const double audio = static_cast<double>(summary.frames) / summary.sampleRate;
    const double speed = summary.seconds > 0.0 ? audio / summary.seconds : 0.0;
    std::fprintf(stderr,
                 "obrelle-render: %lld frames in %lld buffers, seed %u, peak %zu live grains, %s%s, %.1fx real time\n",
                 static_cast<long long>(summary.frames), static_cast<long long>(summary.buffers), summary.seed,
                 summary.peakGrains, summary.overloaded ? "overloaded" : "no overload",
                 summary.grainsSkipped ? ", grains skipped (store full)" : "", speed);
    return 0;
}
