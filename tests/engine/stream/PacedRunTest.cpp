// A long run at real-time pace, on a JACK server's dummy device (see
// run-paced): a minute of playing while the controls move, presets are
// applied and a recording runs. A JACK client of the test's own listens to
// what the program plays, so the recording can be held against it.
#include "tests/support/GuiSupport.h"
#include "tests/engine/stream/JackListener.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace obrelle {
namespace {

using testing::JackListener;
using testing::mainWindow;
using testing::pumpEvents;
using testing::sendMenu;

constexpr int kRate = 44100;
constexpr int kRunSeconds = 60;

std::string writeTexture(const testing::TempDir& dir)
{
    std::vector<short> data;
    for (int f = 0; f < 3 * kRate; ++f) {
        const double t = f / double(kRate);
        data.push_back(static_cast<short>(9000 * std::sin(2 * M_PI * 220 * t) + 6000 * std::sin(2 * M_PI * 331 * t)));
        data.push_back(static_cast<short>(11000 * std::sin(2 * M_PI * 147 * t) * std::sin(2 * M_PI * 0.7 * t)));
    }
    const std::string path = dir.file("texture.wav");
    EXPECT_TRUE(testing::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, data));
    return path;
}

const std::string kPresetFile = std::string(OBRELLE_GUI_TEST_DIR) + "/presets.dat";

// Moves one control as a user would: a slider drag or a number typed and
// entered. Returns nothing; the window does the rest.
void moveSomething(MurkwellWindow& w, std::mt19937& random)
{
    static const int sliders[] = {ids::startSlider,      ids::endSlider,      ids::grainRateSlider, ids::grainSizeSlider,
                                  ids::bufferRateSlider, ids::scanRateSlider, ids::jitterSlider,    ids::ampLevelSlider};
    static const int texts[] = {ids::grainRateText, ids::grainSizeText, ids::bufferRateText,
                                ids::scanRateText,  ids::jitterText,    ids::ampLevelText};
    const int value = std::uniform_int_distribution<int>(0, 100)(random);
    if (random() % 3 != 0) {
        const int id = sliders[random() % std::size(sliders)];
        auto* slider = dynamic_cast<wxSlider*>(w.FindWindow(id));
        slider->SetValue(value);
        wxCommandEvent moved(wxEVT_SLIDER, id);
        moved.SetInt(value);
        moved.SetEventObject(slider);
        slider->ProcessWindowEvent(moved);
    } else {
        const int id = texts[random() % std::size(texts)];
        auto* text = dynamic_cast<wxTextCtrl*>(w.FindWindow(id));
        text->ChangeValue(std::to_string(value));
        wxCommandEvent enter(wxEVT_TEXT_ENTER, id);
        enter.SetEventObject(text);
        text->ProcessWindowEvent(enter);
    }
}

TEST(Paced, AMinuteOfPlayingMovingAndRecordingLosesNoFrame)
{
    if (!std::getenv("OBRELLE_TEST_PACED"))
        GTEST_SKIP() << "runs through tests/support/run-paced";
    JackListener listener(static_cast<std::size_t>(kRunSeconds + 30) * kRate);
    ASSERT_TRUE(listener.active()) << "no JACK server";
    ASSERT_EQ(listener.rate(), static_cast<jack_nframes_t>(kRate));

    std::ofstream(kPresetFile, std::ios::binary)
        << "//Name|Start|End|GrainRate|GrainSize|BufferRate|ScanRate|Jitter|AmpLevel|Limiter\r\n"
        << "Default Preset|0|100|50|20|50|50|10|50|false\r\n"
        << "Dense|10|90|95|40|75|20|40|70|true\r\n"
        << "Sparse|30|60|20|5|50|80|90|60|false\r\n"
        << "Loud|0|100|100|100|100|100|0|100|true\r\n";
    MurkwellWindow& w = mainWindow();
    w.loadPresets();
    ASSERT_EQ(w.presetControl()->GetCount(), 4u);

    testing::TempDir dir;
    const std::string take = dir.file("minute.wav");
    w.loadSourceSound(writeTexture(dir));
    ASSERT_TRUE(w.isStreamRunning());
    const std::vector<std::string> players = listener.playingClients();
    ASSERT_EQ(players.size(), 1u) << "the program's stream should be the one JACK client playing";
    ASSERT_EQ(listener.listenTo(players[0]), 2);
    pumpEvents(200);

    testing::choosePreset(1);
    wxTEST_DIALOG(sendMenu(ids::record), ExpectFile(take));
    ASSERT_TRUE(w.isRecording());

    std::mt19937 random(20261215);
    // Resident memory, sampled once a second by the clock: on a busy machine
    // the loop turns fewer times, but the samples still span the minute.
    struct Sample {
        double seconds;
        long kilobytes;
    };
    std::vector<Sample> resident;
    const std::size_t heardBefore = listener.framesHeard();
    const auto begin = std::chrono::steady_clock::now();
    const auto elapsed = [&begin] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    };
    auto nextPreset = begin + std::chrono::seconds(5);
    for (int nextSample = 0;;) {
        pumpEvents(50);
        moveSomething(w, random);
        if (std::chrono::steady_clock::now() >= nextPreset) {  // every five seconds
            testing::choosePreset(static_cast<int>(random() % 4));
            nextPreset += std::chrono::seconds(5);
        }
        const double now = elapsed();
        if (now >= nextSample) {
            resident.push_back({now, testing::residentKilobytes()});
            nextSample = static_cast<int>(now) + 1;
        }
        if (now >= kRunSeconds)
            break;
    }
    const std::size_t heardDuring = listener.framesHeard() - heardBefore;
    ASSERT_TRUE(w.isStreamRunning());
    ASSERT_TRUE(w.isRecording());
    sendMenu(ids::stopGrains);  // ends the recording with the stream; a problem would show a message
    EXPECT_FALSE(w.isRecording());
    pumpEvents(100);
    const std::vector<float> heard = listener.heard();
    // Late cycles only delay a synchronous server; they are counted for the log.
    std::printf("paced run: the JACK server reported %d xruns\n", listener.xruns());
    EXPECT_FALSE(listener.overflowed());

    // Memory stays flat: after the first ten seconds, no more than a little
    // toolkit bookkeeping.
    const auto settledAt = std::find_if(resident.begin(), resident.end(), [](const Sample& s) { return s.seconds >= 10; });
    ASSERT_NE(settledAt, resident.end());
    ASSERT_NE(std::next(settledAt), resident.end()) << "no sample after the first ten seconds";
    const long settled = settledAt->kilobytes;
    const long peak = std::max_element(settledAt, resident.end(), [](const Sample& a, const Sample& b) {
                          return a.kilobytes < b.kilobytes;
                      })->kilobytes;
    if (testing::kResidentMemoryIsOurs) {
        EXPECT_LT(peak - settled, 2048) << "resident memory grew from " << settled << " kB to " << peak
                                        << " kB over " << resident.size() << " samples";
    }

    SF_INFO info;
    const std::vector<short> recorded = testing::readSound<short>(take, info);
    ASSERT_FALSE(recorded.empty());
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(info.frames) * 2);
    // The recording spans the minute as the device counted it: a busy machine
    // slows the synchronous server's clock, not what is recorded of it. (Allow
    // for the frames already on their way to the listener when it began.)
    EXPECT_GE(static_cast<std::size_t>(info.frames) + kRate / 10, heardDuring);
    EXPECT_GT(heardDuring, 0u);

    // JACK carries the frames as floats, s / 32768: exact for 16-bit samples.
    std::vector<short> played(heard.size());
    std::transform(heard.begin(), heard.end(), played.begin(),
                   [](float x) { return static_cast<short>(std::lround(x * 32768.0f)); });
    const std::size_t probe = 2 * 8192;
    ASSERT_GT(std::count_if(recorded.begin(), recorded.begin() + probe, [](short s) { return s != 0; }), 1000);
    const auto at = std::search(played.begin(), played.end(), recorded.begin(), recorded.begin() + probe);
    ASSERT_NE(at, played.end()) << "the recording's start is not in what was played";
    ASSERT_GE(static_cast<std::size_t>(played.end() - at), recorded.size());
    const auto mismatch = std::mismatch(recorded.begin(), recorded.end(), at);
    EXPECT_EQ(mismatch.first, recorded.end())
        << "recording and playback part at frame " << (mismatch.first - recorded.begin()) / 2 << " of " << info.frames;
    // After the recording's last frame the program played nothing more.
    const auto after = at + static_cast<std::ptrdiff_t>(recorded.size());
    EXPECT_TRUE(std::all_of(after, played.end(), [](short s) { return s == 0; }))
        << "frames were played after the recording ended";
    std::printf("paced run: %lld frames recorded and played, %zu heard in the %d s loop; resident memory %ld..%ld kB\n",
                static_cast<long long>(info.frames), heardDuring, kRunSeconds, settled, peak);
}

} // namespace
} // namespace obrelle
