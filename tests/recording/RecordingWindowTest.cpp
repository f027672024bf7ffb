// Recording from the window: the file holds exactly the buffers the device got
// while recording, and every way of ending leaves a complete file.
#include "tests/support/GuiSupport.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"
#include "display/Pictures.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/timer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <sys/stat.h>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::pumpEvents;
using testing::sendMenu;
using testing::TempDir;
using testing::writeSound;

std::string writeTone(const TempDir& dir, const std::string& name = "tone.wav")
{
    std::vector<short> data;
    for (int f = 0; f < 8000; ++f) {
        data.push_back(static_cast<short>(14000 * std::sin(f * 0.043)));
        data.push_back(static_cast<short>(11000 * std::sin(f * 0.017)));
    }
    const std::string path = dir.file(name);
    EXPECT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 32000, data));
    return path;
}

void startRecordingTo(const std::string& path)
{
    wxTEST_DIALOG(sendMenu(ids::record), ExpectFile(path));
}

// The face as painted now: the recording picture or the idle one.
bool showsRecordingFace()
{
    wxBitmap canvas(750, 550);
    {
        wxMemoryDC dc(canvas);
        mainWindow().paintFace(dc);
    }
    const wxImage painted = canvas.ConvertToImage();
    const wxImage recording = bitmapResource("IDB_MURKWELLRECORDING").ConvertToImage();
    const wxImage idle = bitmapResource("IDB_MURKWELL").ConvertToImage();
    bool likeRecording = true;
    bool likeIdle = true;
    for (const wxPoint p : {wxPoint(5, 5), wxPoint(60, 12), wxPoint(300, 200), wxPoint(700, 530)}) {
        const auto same = [&](const wxImage& a) {
            return a.GetRed(p.x, p.y) == painted.GetRed(p.x, p.y) && a.GetGreen(p.x, p.y) == painted.GetGreen(p.x, p.y) &&
                   a.GetBlue(p.x, p.y) == painted.GetBlue(p.x, p.y);
        };
        likeRecording = likeRecording && same(recording);
        likeIdle = likeIdle && same(idle);
    }
    EXPECT_NE(likeRecording, likeIdle);
    return likeRecording;
}

std::vector<int32_t> capturedFrames(int32_t bitDepth)
{
    std::ifstream in(testing::capturePath(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int32_t> out;
    if (bitDepth == kBitDepth16) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            int16_t s;
            std::memcpy(&s, &bytes[i], 2);
            out.push_back(s * 65536);
        }
    } else {
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
            int32_t s;
            std::memcpy(&s, &bytes[i], 4);
            out.push_back(s & ~0xFF);  // the file keeps the top 24 bits
        }
    }
    return out;
}

void recordWhilePlayingAndCompare(int32_t bitDepth)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    sendMenu(bitDepth == kBitDepth16 ? ids::output16Bit : ids::output24Bit);
    w.loadSourceSound(writeTone(dir));
    ASSERT_TRUE(w.isStreamRunning());
    pumpEvents(20);
    const std::string take = dir.file("take.wav");
    startRecordingTo(take);
    ASSERT_TRUE(w.isRecording());
    EXPECT_TRUE(w.engineState().recording.load());
    EXPECT_TRUE(showsRecordingFace());
    pumpEvents(40);
    sendMenu(ids::stopRecording);
    EXPECT_FALSE(w.isRecording());
    EXPECT_TRUE(w.isStreamRunning());  // the cloud plays on
    EXPECT_FALSE(showsRecordingFace());
    pumpEvents(20);
    sendMenu(ids::stopGrains);

    SF_INFO info;
    const std::vector<int32_t> recorded = testing::readSound<int32_t>(take, info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | (bitDepth == kBitDepth16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 32000);
    // Plain PCM WAV (format tag 1): a reader that knows no other takes it whole.
    EXPECT_EQ(testing::plainWavReading(take),
              (bitDepth == kBitDepth16 ? "2 2 32000 " : "2 3 32000 ") + std::to_string(info.frames) + "\n");
    ASSERT_GT(recorded.size(), 2 * 4096u);
    EXPECT_EQ(info.frames % 64, 0) << "whole buffers";

    // The recording is one unbroken run of what the device was given.
    const std::vector<int32_t> played = capturedFrames(bitDepth);
    const auto at = std::search(played.begin(), played.end(), recorded.begin(), recorded.begin() + 2 * 4096);
    ASSERT_NE(at, played.end()) << "the recording's start is not in what was played";
    ASSERT_LE(static_cast<std::size_t>(played.end() - at), played.size());
    ASSERT_GE(static_cast<std::size_t>(played.end() - at), recorded.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), at));
}

TEST(Recording, FileHoldsTheFramesPlayedWhileRecording16)
{
    recordWhilePlayingAndCompare(kBitDepth16);
}

TEST(Recording, FileHoldsTheFramesPlayedWhileRecording24)
{
    recordWhilePlayingAndCompare(kBitDepth24);
    sendMenu(ids::output16Bit);
}

TEST(Recording, EveryWayOfEndingLeavesACompleteFile)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    const std::string sound = writeTone(dir);
    const std::string other = writeTone(dir, "other.wav");
    // An output setting changed under the recording says so, naming it.
    const auto told = [&](const char* name, int menu) {
        return [&dir, name, menu] {
            wxTEST_DIALOG(sendMenu(menu),
                          ExpectMessage("The recording \"" + std::string(name) + ".wav\" ended when the output "
                                        "settings changed; it is complete, in " + dir.path().string() + "."));
        };
    };
    const struct {
        const char* name;
        std::function<void()> end;
    } ways[] = {
        {"stop recording", [] { sendMenu(ids::stopRecording); }},
        {"stop grains", [] { sendMenu(ids::stopGrains); }},
        {"bit depth", told("bit depth", ids::output24Bit)},
        {"buffer size", told("buffer size", ids::buffer128)},
        {"load", [&] { mainWindow().loadSourceSound(other); }},
    };
    for (const auto& way : ways) {
        w.loadSourceSound(sound);
        ASSERT_TRUE(w.isStreamRunning()) << way.name;
        const std::string take = dir.file(std::string(way.name) + ".wav");
        startRecordingTo(take);
        ASSERT_TRUE(w.isRecording()) << way.name;
        pumpEvents(30);
        way.end();
        EXPECT_FALSE(w.isRecording()) << way.name;
        EXPECT_FALSE(w.engineState().recording.load()) << way.name;
        EXPECT_FALSE(showsRecordingFace()) << way.name;
        SF_INFO info;
        const std::vector<int32_t> frames = testing::readSound<int32_t>(take, info);
        EXPECT_GT(info.frames, 0) << way.name;
        EXPECT_EQ(info.frames % 64, 0) << way.name;  // recorded in 64-frame buffers
        sendMenu(ids::output16Bit);
        sendMenu(ids::buffer64);
    }
}

TEST(Recording, NothingToRecordCancelAndUnwritablePaths)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    // Stopped: a message and no dialog.
    wxTEST_DIALOG(sendMenu(ids::record), ExpectMessage("Nothing to record..."));
    EXPECT_FALSE(w.isRecording());

    w.loadSourceSound(writeTone(dir));
    const std::string cancelled = dir.file("cancelled.wav");
    wxTEST_DIALOG(sendMenu(ids::record), ExpectFile(cancelled, wxID_CANCEL));
    EXPECT_FALSE(w.isRecording());
    struct stat st;
    EXPECT_NE(stat(cancelled.c_str(), &st), 0) << "cancel created a file";

    // A folder where the file would go.
    const std::string unwritable = dir.file("folder.wav");
    std::filesystem::create_directory(unwritable);
    wxTEST_DIALOG(sendMenu(ids::record), ExpectFile(unwritable),
                  ExpectMessage("Cannot create \"" + unwritable + "\": System error : Is a directory."));
    EXPECT_FALSE(w.isRecording());
    EXPECT_FALSE(w.engineState().recording.load());
    EXPECT_FALSE(showsRecordingFace());

    // Stop Recording with nothing recorded does nothing.
    sendMenu(ids::stopRecording);
    EXPECT_FALSE(w.isRecording());

    // Record while recording: the first file ends complete, the second begins.
    const std::string first = dir.file("first.wav");
    const std::string second = dir.file("second.wav");
    startRecordingTo(first);
    pumpEvents(20);
    startRecordingTo(second);
    EXPECT_TRUE(w.isRecording());
    pumpEvents(20);
    sendMenu(ids::stopRecording);
    SF_INFO info;
    EXPECT_FALSE(testing::readSound<int32_t>(first, info).empty());
    EXPECT_FALSE(testing::readSound<int32_t>(second, info).empty());
    sendMenu(ids::stopGrains);
}

// The audio thread found the ring full (the writer fell behind): it only
// counts the frames it could not keep; the window's timer ends the recording
// there and then and names the loss.
TEST(Recording, ABufferThatDidNotFitEndsTheRecordingAtOnce)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    w.loadSourceSound(writeTone(dir));
    const std::string take = dir.file("behind.wav");
    startRecordingTo(take);
    pumpEvents(20);
    testing::RealDialogs answered;
    w.engineState().recordDropped->fetch_add(64);
    for (int i = 0; i < 100 && w.isRecording(); ++i)
        pumpEvents(10);
    EXPECT_FALSE(w.isRecording());
    EXPECT_FALSE(showsRecordingFace());
    EXPECT_TRUE(w.isStreamRunning());
    ASSERT_EQ(answered.messages.size(), 1u);
    EXPECT_EQ(answered.messages[0].rfind("The recording \"" + take + "\" is missing 64 frames: the disk did not keep "
                                         "up with the sound.\nThe file holds the ", 0), 0u)
        << answered.messages[0];
    SF_INFO info;
    EXPECT_FALSE(testing::readSound<int32_t>(take, info).empty());
    sendMenu(ids::stopGrains);
}

// Runs alone, with a 1 MB file system to record onto (see run-small-disk).
// The writer thread meets the full disk; the window learns it from its timer,
// ends the recording there and then, and says what the file holds.
TEST(SmallDisk, ARecordingThatFillsTheDiskEndsAndSaysSoAtOnce)
{
    const char* disk = std::getenv("OBRELLE_TEST_SMALL_DISK");
    if (!disk)
        GTEST_SKIP() << "needs OBRELLE_TEST_SMALL_DISK";
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    w.loadSourceSound(writeTone(dir));
    const std::string take = std::string(disk) + "/take.wav";
    testing::RealDialogs answered;  // message boxes answered with OK, their texts kept
    startRecordingTo(take);
    ASSERT_TRUE(w.isRecording());
    for (int i = 0; i < 200 && w.isRecording(); ++i)
        pumpEvents(10);
    EXPECT_FALSE(w.isRecording()) << "still recording onto a full disk";
    EXPECT_FALSE(showsRecordingFace());
    EXPECT_TRUE(w.isStreamRunning());  // the cloud plays on

    SF_INFO info;
    const std::vector<int32_t> kept = testing::readSound<int32_t>(take, info);
    ASSERT_GT(info.frames, 0);
    EXPECT_EQ(static_cast<sf_count_t>(kept.size()), 2 * info.frames);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(info.frames) / 32000);
    ASSERT_EQ(answered.messages.size(), 1u);
    EXPECT_EQ(answered.messages[0], "Writing the recording \"" + take +
                                        "\" failed: System error : No space left on device.\nThe file holds the " +
                                        seconds + " seconds (" + std::to_string(info.frames) +
                                        " frames) recorded until then.");
    sendMenu(ids::stopGrains);
}

// True when the WAV file's data chunk is the rest of the file, as its header
// says: the file was closed, not cut off.
bool headerCoversTheData(const std::string& path)
{
    const std::string bytes = testing::fileText(path);
    const auto field = [&bytes](std::size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || field(4) != bytes.size() - 8)
        return false;
    for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + field(at + 4) + (field(at + 4) & 1)) {
        if (bytes.compare(at, 4, "data") == 0)
            return at + 8 + field(at + 4) == bytes.size();
    }
    return false;
}

// Closing the window ends the run: this one goes last when the tests share a
// process, and alone under ctest. The application's own event loop runs the
// close, as in the program. The recording has lost a buffer (as when the
// writer falls behind) just before the close, so ending it raises a message
// in the middle of closing: by then the window must be off the screen and the
// file complete, and the one request closes the window.
TEST(RecordingZ, OneCloseRequestClosesTheWindowAndLeavesACompleteFile)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    w.loadSourceSound(writeTone(dir));
    const std::string take = dir.file("closed.wav");
    startRecordingTo(take);
    pumpEvents(30);

    testing::RealDialogs answered;
    bool shownDuringMessage = true;
    bool completeDuringMessage = false;
    answered.whenAsked = [&] {
        shownDuringMessage = w.IsShown();
        completeDuringMessage = headerCoversTheData(take);
    };
    w.engineState().recordDropped->fetch_add(64);
    // What the toolkit does with a click on the close box.
    w.Close();
    wxGUIEventLoop loop;
    struct Ending : wxTimer {
        explicit Ending(wxGUIEventLoop& l) : loop(l) {}
        void Notify() override { loop.Exit(); }
        wxGUIEventLoop& loop;
    } ending(loop);
    ending.StartOnce(1000);
    loop.Run();

    EXPECT_TRUE(wxTopLevelWindows.IsEmpty()) << "the window is still there";
    ASSERT_EQ(answered.messages.size(), 1u);
    EXPECT_NE(answered.messages[0].find("is missing 64 frames"), std::string::npos) << answered.messages[0];
    EXPECT_FALSE(shownDuringMessage) << "the window stayed on screen while closing";
    EXPECT_TRUE(completeDuringMessage) << "the recording was still open while closing";
    const std::string closed = testing::fileText(take);
    EXPECT_TRUE(headerCoversTheData(take));
    SF_INFO info;
    EXPECT_GT(testing::readSound<int32_t>(take, info).size(), 0u);
    EXPECT_EQ(info.frames % 64, 0);
    pumpEvents(100);
    EXPECT_TRUE(testing::fileText(take) == closed) << "the recording goes on after the close";
}

} // namespace
} // namespace obrelle
