/*
 * Turns an obrelle-render command line into RenderOptions, checks the output name before any work,
 * and renders the grain cloud into a sound file. parseRenderOptions fills the options and records
 * in the `given` bitmask which controls and limiter setting came from the command line.
 * applyRenderPreset then fills in only the fields whose bit is clear. renderToFile checks the
 * output again, reads INPUT, drives GrainSynth one buffer at a time (feeding a LiveSource ring
 * first in a live render) and hands the samples to a WavWriter in chunks through WholeFile.
 * renderUsage builds the help text, with one generated line for each control in kParameters.
 */
#include "tools/render/Render.h"

#include "controls/ControlTable.h"
#include "engine/GrainSynth.h"
#include "engine/LiveSource.h"
#include "system/SharedFile.h"
#include "presets/PresetFile.h"
#include "recording/WavWriter.h"
#include "recording/WholeFile.h"
#include "source/SoundReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrelle {

namespace {

// Each control's option is "--" and its key; a control's place in the table
// is its bit in RenderOptions::given, and the limiter's bit follows them.
constexpr unsigned kLimiterGiven = 1u << kParameterCount;

// Parses the whole string as a base-10 integer; value is left untouched on any failure.
bool parseInt64(const std::string& text, int64_t& value)
{
    if (text.empty())
        return false;
    // strtoll sets errno only on overflow and never clears it, so a stale errno from earlier code
    // would otherwise reject a valid number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Rejects overflow (ERANGE), trailing characters such as "12x", and input where no digits were
    // converted.
    if (errno != 0 || *end != '\0' || end == text.c_str())
        return false;
    value = v;
    return true;
}

// Narrows through the 64-bit parse, so "2147483648" parses but is refused as above the int32
// maximum, and value keeps its old contents.
bool parseInt32(const std::string& text, int32_t& value)
{
    int64_t v;
    if (!parseInt64(text, v) || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

// The same full-string rule for doubles; strtod accepts "inf" and "nan" spellings, which the
// isfinite test then refuses.
bool parseDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// The largest sound an AIFF file can describe: its chunk sizes are 32-bit,
// less room for the header.
constexpr int64_t kMostAiffBytes = int64_t{0xFFFFFFFF} - 4096;

// The most frames rendered before they are written, and the longest a render
// holds them.
constexpr int64_t kChunkFrames = int64_t{1} << 18;
// Paired with kChunkFrames: a chunk is written when it is full or when this long has passed since
// the last write, whichever comes first.
constexpr auto kMostWait = std::chrono::milliseconds(250);

// The longest live ring the renderer makes.
constexpr double kMostLiveSeconds = 600.0;

} // namespace

// Picks the container from the extension of the last path component, compared case-insensitively,
// so "takes/Voice.FLAC" gives FLAC, and "dir.x/out" or a dot-file such as ".wav" counts as having
// no extension and gives WAV. On failure, container is untouched and error names the accepted
// extensions.
bool outputContainerFor(const std::string& output, int& container, std::string& error)
{
    // Only the part after the last slash is searched for a dot, so a dot in a folder name never
    // counts as an extension.
    const std::size_t slash = output.find_last_of('/');
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension.empty() || extension == "wav") {
        container = SF_FORMAT_WAV;
        return true;
    }
    if (extension == "flac") {
        container = SF_FORMAT_FLAC;
        return true;
    }
    if (extension == "aif" || extension == "aiff") {
        container = SF_FORMAT_AIFF;
        return true;
    }
    error = "cannot write \"" + output + "\": the output's name picks its format, and obrelle-render writes " +
            "only .wav, .flac, .aif and .aiff, as 16- or 24-bit PCM";
    if (extension == "ogg" || extension == "oga" || extension == "opus" || extension == "mp3")
        error += " (." + extension + " is lossy: it holds no 16- or 24-bit samples)";
    return false;
}

// Checks, in this order, that OUTPUT is not INPUT, that an existing OUTPUT is a regular file, that
// its folder exists and is a folder, and that its extension names a supported format; the first
// failure sets error and returns false.
bool checkRenderOutput(const RenderOptions& options, std::string& error)
{
    // The same file however it is named: through "./", a hard link or a
    // symbolic link, stat() finds the same device and inode.
    struct stat in;
    struct stat out;
    // Runs only when both names exist; a new output name skips this check. stat follows symbolic
    // links, so a link to INPUT is caught as well.
    if (stat(options.input.c_str(), &in) == 0 && stat(options.output.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino) {
        error = "\"" + options.output + "\" is the input sound \"" + options.input +
                "\": obrelle-render never writes over its input; name another output file";
        return false;
    }
    // Only a regular file is written, and only once the whole render is done:
    // what else the name can stand for is refused now, before any work.
    const std::string named = "cannot write \"" + options.output + "\": ";
    // stat follows links here too, so a symbolic link to a folder or device is refused by its
    // target's type.
    if (stat(options.output.c_str(), &out) == 0 && !S_ISREG(out.st_mode)) {
        error = named + notRegularReason(out.st_mode) + "; obrelle-render writes only regular files, which it "
                "creates or replaces";
        if (S_ISDIR(out.st_mode))
            error += " (name a file in that folder)";
        return false;
    }
    // parent_path of a bare name such as "out.wav" is empty, so the current folder is checked
    // instead.
    std::string folder = std::filesystem::path(options.output).parent_path().string();
    if (folder.empty())
        folder = ".";
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) {
        // errno is saved before the message strings are built, since the string work could change
        // it.
        const int code = errno;
        error = named + (code == ENOENT ? "the folder \"" + folder + "\" does not exist"
                                        : "cannot reach the folder \"" + folder + "\": " + std::strerror(code));
        return false;
    }
    if (!S_ISDIR(dir.st_mode)) {
        error = named + "\"" + folder + "\" is not a folder";
        return false;
    }
    int container;
    return outputContainerFor(options.output, container, error);
}

namespace {

// "  --grain-rate N        how often grains start                        (50)",
// one line for each control, its default the program's start value.
std::string controlOptionLines()
{
    // A default-constructed ControlValues supplies each control's start value, read through the
    // parameter's pointer-to-member.
    const ControlValues defaults;
    std::string lines;
    for (const Parameter& p : kParameters) {
        std::string option = "--" + std::string(p.key) + " N";
        std::string summary(p.summary);
        // Pads to a 22-column field, but always leaves at least one space, so an option longer
        // than the field still stays apart from its summary.
        option.resize(std::max<std::size_t>(option.size() + 1, 22), ' ');
        summary.resize(std::max<std::size_t>(summary.size() + 1, 46), ' ');
        lines += "  " + option + summary + "(" + std::to_string(defaults.*p.value) + ")\n";
    }
    return lines;
}

} // namespace

// The help text, with the generated control lines spliced between two raw string pieces.
std::string renderUsage()
{
    return R"(Usage: obrelle-render [--live] INPUT OUTPUT [options]

Renders, faster than real time, the grain cloud Obrelle would play for INPUT
with the given settings, and writes it as a recording would be written: a WAV
file, 2 channels, 16- or 24-bit, at INPUT's sample rate.

OUTPUT's name picks the file's format:
  .wav (or no extension) WAV; past 4 GiB it becomes RF64, which keeps
                        64-bit sizes, as a long recording does
  .flac                 FLAC, 16- or 24-bit
  .aif, .aiff           AIFF, 16- or 24-bit, at most 4 GiB
Other names, lossy ones such as .ogg or .mp3 among them, are refused, and so
is an OUTPUT that is INPUT under any name (a link to it too): INPUT is never
written over. OUTPUT must be a regular file or a new name in a folder that
exists: a folder, a device such as /dev/null, a named pipe or a socket is
refused before rendering, and checked again when the render is put in place.
An existing OUTPUT is replaced only once the render is complete; if it fails
or is stopped (Ctrl-C, SIGTERM, SIGHUP), OUTPUT is left as it was and no
partial file remains.

Controls (whole numbers; 0..100 in the program, but any 32-bit value is taken,
as a hand-edited preset may hold it):
)" + controlOptionLines() + R"(  --limiter on|off      the output limiter                            (off)
  --preset NAME         the eight controls and the limiter of the preset
                        NAME in Obrelle's presets.dat (the one the program
                        uses: beside it, or the user's copy in
                        $XDG_DATA_HOME/obrelle); the options above override it

Output:
  --bits 16|24          sample width of the engine and the file       (16)
  --frames-per-buffer N frames per audio buffer, 1..1024              (64)
  --seconds S           length in seconds                             (10)
  --frames N            length in frames (instead of --seconds)
  The render holds the fewest whole buffers that cover the length.

Live input:
  --live                render as if INPUT arrived live: its frames are
                        written, one buffer of them before each buffer is
                        rendered, into a ring of the last seconds, which the
                        grains play as the program plays a live input; once
                        INPUT ends, silence arrives
  --live-seconds S      length of the ring, seconds, up to 600        (10)
  --freeze-at S         freeze the ring from the first buffer at or after
                        S seconds: nothing more is written, the grains go on
                        playing what it holds

Reproducing a render:
  --seed N              random generator seed, 0..4294967295  (from the clock)
  --clock-start T       stream time of the first buffer, seconds      (1.0)

  -h, --help            show this text
  --version             show the version of Obrelle it belongs to

The summary at the end names the seed used: give it as --seed to render the
same cloud again.

Exit status: 0 done, 1 the render failed (the reason is printed), 2 a bad
command line or OUTPUT, 128 + N stopped by signal N.

Example:
  obrelle-render voice.wav cloud.wav --grain-size 60 --scan-rate 10 \
      --jitter 30 --limiter on --bits 24 --seconds 30 --seed 7
  obrelle-render --live voice.wav frozen.wav --live-seconds 5 \
      --freeze-at 8 --seconds 20 --seed 7
)";
}

// Options may come in any order and mix with the two positional names. Every option except --live
// consumes the next argument as its value, even one starting with "--". A repeated option keeps
// its last value. -h/--help and --version return at once, skipping the positional and conflict
// checks, but only if no earlier argument has already failed.
bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, bool& help,
                        std::string& error)
{
    help = false;
    std::vector<std::string> positional;
    bool sawSeconds = false;
    bool sawFrames = false;
    bool sawLiveSeconds = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
            return true;
        }
        if (arg == "--version") {
            options.version = true;
            return true;
        }
        // Anything not starting with "--", including a single-dash word such as "-x", and the bare
        // "--" itself count as positional names.
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--live") {
            options.live = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = "option " + arg + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        if (arg == "--preset") {
            if (value.empty()) {
                error = "--preset takes the name of a preset";
                return false;
            }
            options.preset = value;
            continue;
        }
        bool matched = false;
        // Scans every control key; a matching key sets that control's bit in `given` so a preset
        // applied later leaves the control as given here.
        for (unsigned bit = 0; bit < kParameterCount; ++bit) {
            const Parameter& c = kParameters[bit];
            if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && arg.substr(2) == c.key) {
                options.given |= 1u << bit;
                if (!parseInt32(value, options.controls.*c.value)) {
                    error = arg + " takes a whole number in the 32-bit range, not \"" + value + "\"";
                    return false;
                }
                matched = true;
            }
        }
        if (matched)
            continue;
        if (arg == "--limiter") {
            if (value != "on" && value != "off") {
                error = "--limiter takes on or off, not \"" + value + "\"";
                return false;
            }
            options.limiter = value == "on";
            options.given |= kLimiterGiven;
        } else if (arg == "--bits") {
            if (value != "16" && value != "24") {
                error = "--bits takes 16 or 24, not \"" + value + "\"";
                return false;
            }
            options.bitDepth = value == "16" ? kBitDepth16 : kBitDepth24;
        } else if (arg == "--frames-per-buffer") {
            if (!parseInt32(value, options.framesPerBuffer) || options.framesPerBuffer < 1 ||
                options.framesPerBuffer > 1024) {
                error = "--frames-per-buffer takes a whole number from 1 to 1024, not \"" + value + "\"";
                return false;
            }
        } else if (arg == "--seconds") {
            if (!parseDouble(value, options.seconds) || options.seconds <= 0.0 || options.seconds > 1e7) {
                error = "--seconds takes a positive number of seconds, not \"" + value + "\"";
                return false;
            }
            sawSeconds = true;
        } else if (arg == "--frames") {
            if (!parseInt64(value, options.frames) || options.frames < 1 ||
                options.frames > (int64_t{1} << 40)) {
                error = "--frames takes a positive whole number of frames, not \"" + value + "\"";
                return false;
            }
            sawFrames = true;
        } else if (arg == "--seed") {
            int64_t seed;
            if (!parseInt64(value, seed) || seed < 0 || seed > 4294967295LL) {
                error = "--seed takes a whole number from 0 to 4294967295, not \"" + value + "\"";
                return false;
            }
            options.seed = static_cast<uint32_t>(seed);
            options.seeded = true;
        } else if (arg == "--live-seconds") {
            if (!parseDouble(value, options.liveSeconds) || options.liveSeconds <= 0.0 ||
                options.liveSeconds > kMostLiveSeconds) {
                error = "--live-seconds takes a length in seconds above 0 and at most 600, not \"" + value + "\"";
                return false;
            }
            sawLiveSeconds = true;
        } else if (arg == "--freeze-at") {
            if (!parseDouble(value, options.freezeAt) || options.freezeAt < 0.0) {
                error = "--freeze-at takes a time in seconds, 0 or more, not \"" + value + "\"";
                return false;
            }
        } else if (arg == "--clock-start") {
            if (!parseDouble(value, options.clockStart) || options.clockStart <= 0.0) {
                error = "--clock-start takes a positive time in seconds, not \"" + value + "\"";
                return false;
            }
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // The conflicts are checked only after the whole line is read, so the order of the offending
    // options does not matter.
    if (sawSeconds && sawFrames) {
        error = "give either --seconds or --frames, not both";
        return false;
    }
    // freezeAt counts as given when it is 0 or more.
    if (!options.live && (sawLiveSeconds || options.freezeAt >= 0.0)) {
        error = std::string(sawLiveSeconds ? "--live-seconds" : "--freeze-at") +
                " applies to a live render only: add --live";
        return false;
    }
    if (positional.size() != 2) {
        // With more than two positional names, the third is the one reported.
        error = positional.size() < 2 ? "give an input sound file and an output WAV file"
                                      : "unexpected argument \"" + positional[2] + "\"";
        return false;
    }
    options.input = positional[0];
    options.output = positional[1];
    int container;
    // The extension is checked here as well, so a bad format fails while parsing, without touching
    // the file system.
    return outputContainerFor(options.output, container, error);
}

// Copies from the named preset every control and the limiter setting whose `given` bit is clear.
// For example, "--preset Foo --jitter 30" keeps jitter at 30 and takes the other seven controls
// and the limiter from Foo. When the name is missing, error lists the table's names, or "none" for
// an empty table.
bool applyRenderPreset(RenderOptions& options, const PresetTable& table, const std::string& file,
                       std::string& error)
{
    // As the program applies a preset: every record of the name, the last one winning.
    const Preset* found = nullptr;
    // No early break: a later record with the same name replaces an earlier match.
    for (const Preset& p : table.presets)
        if (p.name == options.preset)
            found = &p;
    if (!found) {
        error = "no preset named \"" + options.preset + "\" in \"" + file + "\"; it holds";
        for (std::size_t i = 0; i < table.names.size(); ++i)
            error += (i == 0 ? " \"" : ", \"") + table.names[i] + "\"";
        if (table.names.empty())
            error += " none";
        return false;
    }
    for (unsigned i = 0; i < kParameterCount; ++i)
        if (!(options.given & (1u << i)))
            options.controls.*kParameters[i].value = found->values.*kParameters[i].value;
    if (!(options.given & kLimiterGiven))
        options.limiter = found->limiter;
    return true;
}

// Buffers needed to cover the length, rounded up and never below one. A positive frames value
// takes precedence over seconds. For example, 10 s at 44100 Hz with 64 frames per buffer wants
// 441000 frames, and 441000 / 64 = 6890.625, so the render is 6891 buffers, or 441024 frames.
int64_t renderBufferCount(const RenderOptions& options, int32_t sampleRate)
{
    const double wanted = options.frames > 0 ? static_cast<double>(options.frames)
                                             : std::ceil(options.seconds * sampleRate);
    const double buffers = std::ceil(wanted / options.framesPerBuffer);
    return std::max<int64_t>(1, static_cast<int64_t>(buffers));
}

bool renderToFile(const RenderOptions& options, RenderSummary& summary, std::string& error,
                  const std::function<void(double)>& progress)
{
    const auto began = std::chrono::steady_clock::now();
    int container = SF_FORMAT_WAV;
    // checkRenderOutput discards the container it works out, so outputContainerFor is asked again
    // to get it.
    if (!checkRenderOutput(options, error) || !outputContainerFor(options.output, container, error))
        return false;
    SourceSound sound;
    if (!readSoundFile(options.input, options.bitDepth, sound, error))
        return false;

    EngineState state;
    LiveSource live;
    // A live render keeps INPUT's samples in `sound` for arrive to copy from; otherwise they are
    // moved into the engine state, leaving `sound` without them.
    if (options.live) {
        // INPUT stays with the renderer as the input's frames; the engine
        // granulates the ring they are written into.
        const int64_t ring = LiveSource::ringFramesFor(options.liveSeconds, sound.sampleRate);
        if (!live.prepare(state, options.controls, ring, options.bitDepth,
                          static_cast<std::size_t>(options.framesPerBuffer),
                          LiveSource::ringFramesFor(LiveSource::kSeamSeconds, sound.sampleRate))) {
            error = "Cannot render \"" + options.input + "\" live: not enough memory for a ring of " +
                    std::to_string(ring) + " frames (--live-seconds)";
            return false;
        }
    } else {
        state.samples16 = std::move(sound.samples16);
        state.samples32 = std::move(sound.samples32);
        prepareForSound(state, options.controls, sound.frames, options.bitDepth);
    }
    state.limiterOn.store(options.limiter, std::memory_order_relaxed);
    // A live render's input: INPUT's frames, then silence.
    const std::vector<int32_t> silence(options.live ? 2 * static_cast<std::size_t>(options.framesPerBuffer) : 0);
    // The first frame at which to freeze, rounded up. For example, --freeze-at 8 at 44100 Hz gives
    // frame 352800, and with 64 frames per buffer the first buffer starting at or after it is
    // buffer 5513 (frame 352832). With no freeze, the frame is the int64 maximum, which no buffer
    // reaches.
    const int64_t freezeFrame = options.freezeAt >= 0.0
                                    ? static_cast<int64_t>(std::ceil(options.freezeAt * sound.sampleRate))
                                    : std::numeric_limits<int64_t>::max();
    // Feeds count frames starting at frame `first` into the ring. The samples are interleaved
    // stereo, hence the factor of 2 in the sample offset. For example, with 1000 input frames,
    // first 960 and count 64, it pushes the last 40 frames of INPUT and then 24 frames of silence.
    // Past the end of INPUT, `have` is 0 and only silence is pushed.
    const auto arrive = [&](int64_t first, int32_t count) {
        const int64_t have = std::clamp<int64_t>(sound.frames - first, 0, count);
        const std::size_t at = static_cast<std::size_t>(2 * std::min(first, sound.frames));
        if (have > 0) {
            if (options.bitDepth == kBitDepth16)
                live.push(sound.samples16.get() + at, static_cast<std::size_t>(have));
            else
                live.push(sound.samples32.get() + at, static_cast<std::size_t>(have));
        }
        if (have < count)
            live.push(silence.data(), static_cast<std::size_t>(count - have));  // zero in either width
    };

    GrainSynth synth;
    synth.setClock(options.clockStart);
    synth.beginStream(sound.sampleRate);
    // Without --seed the clock supplies the seed, cut to 32 bits; summary.seed reports it so the
    // render can be repeated.
    const uint32_t seed = options.seeded ? options.seed : static_cast<uint32_t>(std::time(nullptr));
    synth.seed(seed);

    const int32_t fpb = options.framesPerBuffer;
    const int64_t buffers = renderBufferCount(options, sound.sampleRate);
    // Sound bytes are buffers × frames per buffer × 2 channels × 2 or 3 bytes per sample. The AIFF
    // limit is checked here, before any file is opened.
    const int64_t bytes = buffers * fpb * 2 * (options.bitDepth == kBitDepth16 ? 2 : 3);
    if (container == SF_FORMAT_AIFF && bytes > kMostAiffBytes) {
        error = "Cannot write \"" + options.output + "\": an AIFF file holds at most 4 GiB of sound and this render is " +
                std::to_string(bytes / (int64_t{1} << 20)) + " MiB; name it .wav (RF64 past 4 GiB) or .flac";
        return false;
    }

    WavWriter writer;
    WholeFile whole;
    if (!whole.open(writer, options.output, sound.sampleRate, options.bitDepth, error, container))
        return false;
    // A partial render must read as what it holds, even after a SIGKILL no
    // handler sees: the header is rewritten with every write, and writes go in
    // chunks of whatever a quarter of a second (or a few megabytes) made.
    writer.keepHeaderUpdated();
    const std::size_t samples = static_cast<std::size_t>(2 * fpb);
    // A chunk holds as many whole buffers as fit in kChunkFrames, and at least one. For example,
    // 64 frames per buffer gives 4096 buffers, or 524288 samples. Since a chunk is a whole number
    // of buffers, `filled` reaches chunkSamples exactly.
    const std::size_t chunkSamples = samples * static_cast<std::size_t>(std::max<int64_t>(1, kChunkFrames / fpb));
    // Only one of the two vectors is allocated; an empty chunk16 marks a 24-bit render wherever
    // the code picks a width.
    std::vector<int16_t> chunk16(options.bitDepth == kBitDepth16 ? chunkSamples : 0);
    std::vector<int32_t> chunk32(options.bitDepth == kBitDepth16 ? 0 : chunkSamples);
    std::size_t filled = 0;  // samples waiting in the chunk
    auto lastWrite = std::chrono::steady_clock::now();
    // Writes the frames held so far and resets the count and the timer whether or not the write
    // succeeds; it reports success only when the writer took every frame.
    const auto flush = [&] {
        const int64_t frames = static_cast<int64_t>(filled / 2);
        const int64_t n = chunk16.empty() ? writer.write(chunk32.data(), frames) : writer.write(chunk16.data(), frames);
        filled = 0;
        lastWrite = std::chrono::steady_clock::now();
        return n == frames;
    };

    summary = RenderSummary{};
    summary.sampleRate = sound.sampleRate;
    summary.seed = seed;
    bool written = true;
    // The loop stops at the first failed write, and the rest of the render is skipped.
    for (int64_t b = 0; b < buffers && written; ++b) {
        void* out = chunk16.empty() ? static_cast<void*>(chunk32.data() + filled)
                                    : static_cast<void*>(chunk16.data() + filled);
        if (options.live) {
            const int64_t first = b * fpb;
            // The freeze flag is set before this buffer's frames arrive, and nothing here clears
            // it again.
            if (first >= freezeFrame)
                live.freeze.store(true, std::memory_order_relaxed);
            arrive(first, fpb);
        }
        const BufferReport report = synth.render(state, out, static_cast<unsigned long>(fpb));
        // The summary keeps the highest live grain count of any buffer, and whether any buffer
        // overloaded or skipped a grain.
        summary.peakGrains = std::max(summary.peakGrains, report.liveGrains);
        summary.overloaded = summary.overloaded || report.overloaded;
        summary.grainsSkipped = summary.grainsSkipped || report.grainSkipped;
        filled += samples;
        if (filled == chunkSamples || std::chrono::steady_clock::now() - lastWrite >= kMostWait)
            written = flush();
        // Progress is reported every 1024 buffers, starting with buffer 0, as the fraction done so
        // far; it stays below 1 inside the loop.
        if (progress && (b & 1023) == 0)
            progress(static_cast<double>(b) / static_cast<double>(buffers));
    }
    // Writes the last, partly filled chunk.
    if (written && filled > 0)
        written = flush();
    // finish is told whether every write succeeded, and its result decides what renderToFile
    // returns.
    if (!whole.finish(writer, written, error))
        return false;
    summary.buffers = buffers;
    // The frame count covers every rendered buffer, so it can exceed the requested length, and
    // `seconds` is the wall-clock time since the call began, including reading INPUT.
    summary.frames = buffers * fpb;
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return true;
}

} // namespace obrelle
