// The installed form of the plugin in a digital audio workstation: Ardour,
// headless (ardour7-lua, ardour-session.lua) on its dummy backend, which
// needs no sound server. A session plays the plugin on a MIDI track with a
// shipped preset and a sound and seed restored from a preset of the user's;
// its export is compared with obrelle-render's output for the same preset
// and seed; then the saved session is opened again by a fresh Ardour.
#include "plugin/PluginPorts.h"
#include "presets/PresetFile.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace obrelle {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr double kExportSeconds = 3.0;
constexpr const char* kPreset = "Dense Shimmer";
constexpr const char* kSeed = "1234";
constexpr const char* kSoundPreset = "Obrelle test sound";
constexpr const char* kExportPresetId = "5b0f7c3e-2d6a-4e8b-9a41-6c3d2e1f0a77";

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file's URI, as Turtle writes it.
std::string fileUri(const std::string& path)
{
    std::string uri = "file://";
    for (const char c : path)
        uri += c == ' ' ? std::string("%20") : std::string(1, c);
    return uri;
}

bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs a program to its end with `env` in place of the variables it names,
// its output (both streams) in `log`; its exit status (128 + N when signal N
// ended it), or -1.
int run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const std::string& log)
{
    std::vector<std::string> vars;
    for (const auto& [name, value] : env)
        vars.push_back(name + "=" + value);
    for (char** e = environ; *e; ++e) {
        const std::string var(*e);
        if (!env.count(var.substr(0, var.find('='))))
            vars.push_back(var);
    }
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The "param LABEL VALUE" lines ardour-session.lua prints.
std::map<std::string, double> controlsIn(const std::string& output)
{
    std::map<std::string, double> controls;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("param ", 0) != 0)
            continue;
        const std::size_t space = line.rfind(' ');
        controls[line.substr(6, space - 6)] = std::stod(line.substr(space + 1));
    }
    return controls;
}

// The first frame of `rendered` (16-bit, interleaved stereo) from which the
// whole of `exported` (float, interleaved stereo) holds exactly the same
// samples; none when no stretch of it does.
std::optional<std::size_t> stretchOf(const std::vector<float>& exported, const std::vector<short>& rendered)
{
    const std::size_t frames = exported.size() / 2;
    if (frames == 0 || rendered.size() / 2 < frames)
        return std::nullopt;
    for (std::size_t start = 0; start + frames <= rendered.size() / 2; ++start) {
        std::size_t i = 0;
        // A 16-bit sample s plays as exactly s / 32768.
        while (i < 2 * frames && exported[i] * 32768.0f == static_cast<float>(rendered[2 * start + i]))
            ++i;
        if (i == 2 * frames)
            return start;
    }
    return std::nullopt;
}

double peakOf(const std::vector<float>& samples)
{
    double p = 0.0;
    for (const float s : samples)
        p = std::max(p, static_cast<double>(std::fabs(s)));
    return p;
}

// Ardour's setup, private to the test: its configuration (the dummy backend
// shown, and a float WAV export at the session's rate, unprocessed) under a
// home folder of its own; the build's bundle and the user's preset on LV2_PATH.
class ArdourHome {
public:
    explicit ArdourHome(const testing::TempDir& dir, const std::string& sound) : dir_(dir)
    {
        const std::string config = dir.file("home/.config/ardour7");
        fs::create_directories(config + "/export");
        std::ofstream(config + "/config") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                             "<Ardour><Config>\n"
                                             "  <Option name=\"hide-dummy-backend\" value=\"0\"/>\n"
                                             "</Config></Ardour>\n";
        const std::string formatId = "9c2e4a71-0b3d-4f6e-8a15-3e7d9b2c4f60";
        std::ofstream(config + "/export/obrelle-test.format")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<ExportFormatSpecification name=\"Float WAV\" id=\"" << formatId << "\" with-cue=\"false\" "
               "with-toc=\"false\" with-mp4chaps=\"false\" command=\"\" analyse=\"false\" soundcloud-upload=\"false\">\n"
               "  <Encoding id=\"F_WAV\" type=\"T_Sndfile\" extension=\"wav\" name=\"WAV\" has-sample-format=\"true\" "
               "channel-limit=\"256\"/>\n"
               "  <SampleRate rate=\"1\"/>\n"
               "  <SRCQuality quality=\"SRC_SincBest\"/>\n"
               "  <EncodingOptions>\n"
               "    <Option name=\"sample-format\" value=\"SF_Float\"/>\n"
               "    <Option name=\"dithering\" value=\"D_None\"/>\n"
               "    <Option name=\"tag-metadata\" value=\"false\"/>\n"
               "    <Option name=\"tag-support\" value=\"false\"/>\n"
               "    <Option name=\"broadcast-info\" value=\"false\"/>\n"
               "  </EncodingOptions>\n"
               "  <Processing>\n"
               "    <Normalize enabled=\"false\" loudness=\"no\" dbfs=\"0\" lufs=\"-23\" dbtp=\"-1\"/>\n"
               "    <Silence>\n"
               "      <Start><Trim enabled=\"false\"/><Add enabled=\"false\"><Duration format=\"Timecode\" hours=\"0\" "
               "minutes=\"0\" seconds=\"0\" frames=\"0\"/></Add></Start>\n"
               "      <End><Trim enabled=\"false\"/><Add enabled=\"false\"><Duration format=\"Timecode\" hours=\"0\" "
               "minutes=\"0\" seconds=\"0\" frames=\"0\"/></Add></End>\n"
               "    </Silence>\n"
               "  </Processing>\n"
               "</ExportFormatSpecification>\n";
        std::ofstream(config + "/export/obrelle-test.preset")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<ExportPreset id=\"" << kExportPresetId << "\" name=\"Float WAV\">\n"
               "  <ExportFormat id=\"" << formatId << "\"/>\n"
               "  <ExportFilename>\n"
               "    <Folder relative=\"1\" path=\"export\"/>\n"
               "    <Field name=\"timespan\" enabled=\"1\"/>\n"
               "  </ExportFilename>\n"
               "</ExportPreset>\n";

        // The sound and the seed as a user's preset carries them: LV2 state,
        // which Ardour hands to the plugin's state restore.
        const std::string lv2 = dir.file("lv2");
        fs::create_directories(lv2 + "/obrelle-test-sound.lv2");
        fs::create_directory_symlink(OBRELLE_LV2_BUNDLE, lv2 + "/obrelle.lv2");
        std::ofstream(lv2 + "/obrelle-test-sound.lv2/manifest.ttl")
            << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "<state.ttl> a pset:Preset ; lv2:appliesTo <" << kPluginUri << "> ; rdfs:seeAlso <state.ttl> .\n";
        std::ofstream(lv2 + "/obrelle-test-sound.lv2/state.ttl")
            << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
               "<> a pset:Preset ; lv2:appliesTo <" << kPluginUri << "> ; rdfs:label \"" << kSoundPreset << "\" ;\n"
               "  state:state [ <" << kSoundUri << "> <" << fileUri(sound) << "> ; <" << kSeedUri << "> " << kSeed
            << " ] .\n";
    }

    // ardour-session.lua with `args`; what it printed. Ardour 7.3 itself at
    // times aborts in a headless export (its heap corrupted in the export
    // graph; seen with its own synthesizer on the track too): a run that a
    // signal ended is tried again, up to three times in all, once what it
    // left (`leftovers`) is removed, and says so.
    std::string session(const std::vector<std::string>& args, const std::vector<std::string>& leftovers,
                        int& status) const
    {
        std::vector<std::string> command{"ardour7-lua", OBRELLE_ARDOUR_SCRIPT};
        command.insert(command.end(), args.begin(), args.end());
        const std::string log = dir_.file("ardour-" + args.front() + ".log");
        const std::string home = dir_.file("home");
        std::string said;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            for (const std::string& path : leftovers)
                fs::remove_all(path);
            status = run(command,
                         {{"HOME", home},
                          {"XDG_CONFIG_HOME", home + "/.config"},
                          {"XDG_DATA_HOME", home + "/.local/share"},
                          {"XDG_CACHE_HOME", home + "/.cache"},
                          {"LV2_PATH", dir_.file("lv2") + ":/usr/lib/lv2"},
                          {"JACK_NO_START_SERVER", "1"},
                          {"JACK_NO_AUDIO_RESERVATION", "1"}},
                         log);
            said = readText(log);
            if (status <= 128)
                break;
            std::cout << "ardour7-lua " << args.front() << " ended by signal " << status - 128 << " (attempt "
                      << attempt << "):\n" << said.substr(said.size() > 400 ? said.size() - 400 : 0) << "\n";
        }
        return said;
    }

private:
    const testing::TempDir& dir_;
};

TEST(Ardour, ASessionPlaysExportsLikeTheRendererAndReopensWithItsSound)
{
    if (!onPath("ardour7-lua"))
        GTEST_SKIP() << "ardour7-lua (Debian's ardour package) is not installed";
    testing::TempDir dir;

    // Three seconds of a sine with noise over it, at the session's rate.
    std::vector<short> frames;
    uint32_t noise = 12345;
    for (int i = 0; i < 3 * kRate; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double v = 12000.0 * std::sin(2.0 * M_PI * 330.0 * i / kRate) + static_cast<double>(noise >> 20) - 2048.0;
        frames.push_back(static_cast<short>(std::lround(v)));
        frames.push_back(static_cast<short>(std::lround(-0.5 * v)));
    }
    const std::string sound = dir.file("cloud source.wav");
    ASSERT_TRUE(testing::writeSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, frames));

    // What the renderer writes for the preset and seed, at the engine's
    // defaults (16 bits, 64 frames a buffer), as the plugin's ports start.
    // Long enough to hold the stretch Ardour exports: the plugin plays from
    // the moment it is on the track, some seconds before the export starts.
    const std::string rendered = dir.file("rendered.wav");
    ASSERT_EQ(run({OBRELLE_RENDER, sound, rendered, "--preset", kPreset, "--seed", kSeed, "--seconds", "60"},
                  {{"XDG_DATA_HOME", dir.file("data")}}, dir.file("render.log")),
              0)
        << readText(dir.file("render.log"));
    SF_INFO info;
    const std::vector<short> expected = testing::readSound<short>(rendered, info);
    ASSERT_EQ(info.samplerate, kRate);

    // The preset's values as Ardour shows the plugin's controls.
    PresetTable table;
    ASSERT_TRUE(readPresetFile(OBRELLE_SHIPPED_PRESETS, table));
    std::map<std::string, double> presetControls;
    for (const Preset& p : table.presets) {
        if (p.name != kPreset)
            continue;
        for (const Parameter& parameter : kParameters)
            presetControls[portName(parameter)] = p.values.*parameter.value;
        presetControls["Limiter"] = p.limiter ? 1.0 : 0.0;
    }
    ASSERT_FALSE(presetControls.empty()) << "no preset " << kPreset;

    ArdourHome ardour(dir, sound);
    const std::string session = dir.file("session");
    const std::string exports = dir.file("exports");
    const std::string rate = std::to_string(kRate);
    const std::string seconds = std::to_string(kExportSeconds);

    struct Stage {
        const char* mode;
        std::vector<std::string> extra;
    };
    for (const Stage& stage : {Stage{"create", {kPreset, kSoundPreset}}, Stage{"reopen", {}}}) {
        SCOPED_TRACE(stage.mode);
        std::vector<std::string> args{stage.mode, session, "cloud", rate, seconds, exports, stage.mode,
                                      kExportPresetId};
        args.insert(args.end(), stage.extra.begin(), stage.extra.end());
        const std::string exportFile = exports + "/" + stage.mode + ".wav";
        std::vector<std::string> leftovers{exportFile};
        if (std::string(stage.mode) == "create")
            leftovers.push_back(session);
        int status = -1;
        const std::string said = ardour.session(args, leftovers, status);
        ASSERT_EQ(status, 0) << said;
        ASSERT_NE(said.find("exported"), std::string::npos) << said;
        EXPECT_EQ(said.find("Obrelle:"), std::string::npos) << "the plugin complained:\n" << said;

        const std::map<std::string, double> controls = controlsIn(said);
        for (const auto& [label, value] : presetControls) {
            ASSERT_TRUE(controls.count(label)) << label << " not among the controls:\n" << said;
            EXPECT_EQ(controls.at(label), value) << label;
        }
        EXPECT_EQ(controls.at("Playing"), 1.0);
        EXPECT_EQ(controls.at("Gate"), 0.0);

        // The float export holds the master bus unchanged: the plugin's
        // samples, each exactly a 16-bit value of the renderer's file.
        const std::vector<float> exported = testing::readSound<float>(exportFile, info);
        ASSERT_EQ(info.samplerate, kRate);
        ASSERT_EQ(info.channels, 2);
        ASSERT_EQ(exported.size(), 2 * static_cast<std::size_t>(kExportSeconds * kRate));
        EXPECT_GT(peakOf(exported), 0.05) << "the export is silent";
        const std::optional<std::size_t> start = stretchOf(exported, expected);
        EXPECT_TRUE(start.has_value()) << "the export is no stretch of the renderer's output for " << kPreset
                                       << " and seed " << kSeed;
        if (start)
            std::cout << "the " << stage.mode << " export is the renderer's output from frame " << *start << "\n";
    }

    // The saved session keeps the sound and the seed in the plugin's state.
    bool named = false;
    for (const auto& entry : fs::recursive_directory_iterator(session + "/plugins")) {
        if (entry.path().filename() != "state.ttl")
            continue;
        const std::string state = readText(entry.path().string());
        named = state.find(std::string(kSoundUri) + "> <") != std::string::npos &&
                state.find("cloud%20source.wav>") != std::string::npos &&
                state.find(std::string(kSeedUri) + "> \"" + kSeed + "\"") != std::string::npos;
        EXPECT_TRUE(named) << entry.path() << ":\n" << state;
    }
    EXPECT_TRUE(named) << "no saved plugin state under " << session << "/plugins";
}

} // namespace
} // namespace obrelle
