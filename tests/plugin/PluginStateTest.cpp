// The plugin as a host's session sees it: the sound's path and the seed
// saved through the host's path mapping, a session opened again playing the
// same cloud, and a session whose sound is gone opening silent, saying why
// in the host's log and keeping the path.
#include "plugin/PluginPorts.h"

#include "tests/plugin/Lv2TestHost.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace obrelle {
namespace {

using testing::HostLog;
using testing::Responses;
using testing::UridMap;
using testing::WorkQueue;

// What the host keeps of a saved state, and the session folder that
// abstract paths are relative to.
struct Session {
    // Absolute path of the session folder; abstract paths are taken relative to it.
    std::string folder;
    struct Value {
        std::string bytes;
        uint32_t type = 0;
        uint32_t flags = 0;
    };
    // Saved values keyed by URID. A second store under the same key replaces the first.
    std::map<uint32_t, Value> values;

    LV2_State_Map_Path mapPath{this, &Session::abstractPath, &Session::absolutePath};
    LV2_Feature mapFeature{LV2_STATE__mapPath, &mapPath};

    // Strips the session folder from paths inside it: <folder>/sounds/sine.wav becomes
    // sounds/sine.wav. Other paths pass through unchanged. The copy is made with strdup because
    // the plugin frees the result with free().
    static char* abstractPath(LV2_State_Map_Path_Handle handle, const char* path)
    {
        const std::string prefix = static_cast<Session*>(handle)->folder + "/";
        const std::string p(path);
        return strdup(p.rfind(prefix, 0) == 0 ? p.substr(prefix.size()).c_str() : path);
    }
    static char* absolutePath(LV2_State_Map_Path_Handle handle, const char* path)
    {
        // Absolute paths are returned as they are; relative ones are joined to the session folder.
        return strdup(path[0] == '/' ? path : (static_cast<Session*>(handle)->folder + "/" + path).c_str());
    }
    static LV2_State_Status store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                                  uint32_t flags)
    {
        // Copies `size` bytes, so the plugin's buffer need not outlive the call.
        static_cast<Session*>(handle)->values[key] = {
            std::string(static_cast<const char*>(value), size), type, flags};
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags)
    {
        auto& values = static_cast<Session*>(handle)->values;
        const auto found = values.find(key);
        // A key that was never stored gives null. The plugin has to treat it as absent.
        if (found == values.end())
            return nullptr;
        *size = found->second.bytes.size();
        *type = found->second.type;
        *flags = found->second.flags;
        // Points into the map's own string, which stays valid as long as the Session and its entry
        // do.
        return found->second.bytes.data();
    }
};

// One plugin instance in a host of the test's own.
class Instance {
public:
    Instance(UridMap& urids, HostLog& log, double rate) : urids_(urids)
    {
        descriptor_ = lv2_descriptor(0);
        const LV2_Feature mapFeature{LV2_URID__map, &urids.map};
        const LV2_Feature scheduleFeature{LV2_WORKER__schedule, &queue_.schedule};
        const LV2_Feature logFeature{LV2_LOG__log, &log.log};
        const LV2_Feature* features[] = {&mapFeature, &scheduleFeature, &logFeature, nullptr};
        // A bundle path that does not exist. The instance still has to start without it.
        handle_ = descriptor_->instantiate(descriptor_, rate, "/nowhere", features);
        const ControlValues defaults;
        for (std::size_t i = 0; i < kParameterCount; ++i)
            controls_[i] = static_cast<float>(defaults.*kParameters[i].value);
        controls_[kPortPlaying] = 1.0f;
        controls_[kPortFrames] = 64.0f;
        controls_[kPortBits] = 16.0f;
        for (uint32_t p = 0; p < kPortOutLeft; ++p)
            descriptor_->connect_port(handle_, p, &controls_[p]);
        descriptor_->connect_port(handle_, kPortControl, in_.data());
        descriptor_->connect_port(handle_, kPortNotify, out_.data());
        worker_ = static_cast<const LV2_Worker_Interface*>(descriptor_->extension_data(LV2_WORKER__interface));
        state_ = static_cast<const LV2_State_Interface*>(descriptor_->extension_data(LV2_STATE__interface));
        // Leaves an empty event sequence in the control port, so the first run finds no stale
        // events.
        events(nullptr);
    }
    ~Instance()
    {
        if (handle_)
            descriptor_->cleanup(handle_);
    }
    bool made() const { return handle_ && worker_ && state_; }
    // The sounds the notify port told the host of.
    std::vector<std::string> told;

    // The host sets the sound, as from its file chooser; the worker loads it.
    void setSound(const std::string& path)
    {
        events(&path);
        play(1);
        events(nullptr);
        work();
    }
    std::vector<float> play(uint32_t frames)
    {
        // New buffers of the requested length are connected on every call, so a call may ask for
        // any number of frames.
        std::vector<float> left(frames), right(frames);
        descriptor_->connect_port(handle_, kPortOutLeft, left.data());
        descriptor_->connect_port(handle_, kPortOutRight, right.data());
        reinterpret_cast<LV2_Atom*>(out_.data())->size = static_cast<uint32_t>(out_.size() - sizeof(LV2_Atom));
        descriptor_->run(handle_, frames);
        LV2_ATOM_SEQUENCE_FOREACH(reinterpret_cast<const LV2_Atom_Sequence*>(out_.data()), ev)
        {
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(&ev->body),
                                urids_.map.map(&urids_, LV2_PATCH__value), &value, 0);
            if (value)
                told.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
        }
        // Any job the run scheduled is done and answered before play() returns.
        work();
        return left;
    }
    void save(Session& session)
    {
        const LV2_Feature* features[] = {&session.mapFeature, nullptr};
        // Saved as plain data and portable, so the plugin has to store paths through mapPath.
        ASSERT_EQ(state_->save(handle_, &Session::store, &session, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features),
                  LV2_STATE_SUCCESS);
    }
    void restore(Session& session)
    {
        const LV2_Feature* features[] = {&session.mapFeature, nullptr};
        // Restores with only the path-mapping feature; the values come from the session's map.
        ASSERT_EQ(state_->restore(handle_, &Session::retrieve, &session, 0, features), LV2_STATE_SUCCESS);
    }

private:
    void events(const std::string* sound)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &urids_.map);
        lv2_atom_forge_set_buffer(&forge, in_.data(), in_.size());
        LV2_Atom_Forge_Frame seq;
        lv2_atom_forge_sequence_head(&forge, &seq, 0);
        if (sound)
            testing::forgeSoundSet(forge, urids_, *sound);
        lv2_atom_forge_pop(&forge, &seq);
    }
    void work()
    {
        Responses responses;
        for (std::size_t i = 0; i < queue_.count; ++i)
            worker_->work(handle_, &Responses::respond, &responses, queue_.messages[i].size,
                          queue_.messages[i].data.data());
        queue_.count = 0;
        for (const auto& a : responses.answers)
            worker_->work_response(handle_, static_cast<uint32_t>(a.size()), a.data());
    }

    UridMap& urids_;
    WorkQueue queue_;
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    const LV2_State_Interface* state_ = nullptr;
    // One float per control port, below kPortOutLeft, connected once in the constructor.
    std::array<float, kPortOutLeft> controls_{};
    // Control and notify atom buffers of 8 KiB each, aligned to 8 bytes for atom sequences.
    alignas(8) std::array<uint8_t, 8192> in_{}, out_{};
};

// Every session test uses the same sine: 550 Hz at 44100 Hz for one second.
std::string writeSine(const std::string& path)
{
    EXPECT_TRUE(testing::writeSineWav(path, 550.0, 44100, 1.0));
    return path;
}

TEST(PluginState, ASessionSavesThePathForTheHostAndTheSeedAndPlaysTheSameCloudWhenOpened)
{
    testing::TempDir dir;
    // The sound lies inside the session folder, so saving can store it relative to that folder.
    std::filesystem::create_directories(dir.file("session/sounds"));
    const std::string sound = writeSine(dir.file("session/sounds/sine.wav"));
    UridMap urids;
    HostLog log;
    Session session;
    session.folder = dir.file("session");

    Instance first(urids, log, 48000.0);
    ASSERT_TRUE(first.made());
    first.setSound(sound);
    const std::vector<float> played = first.play(20000);
    first.save(session);
    const Session::Value& path = session.values[urids.map.map(&urids, kSoundUri)];
    // Stored relative to the session folder, with its terminating NUL, since an atom Path's bytes
    // include it.
    EXPECT_EQ(path.bytes, std::string("sounds/sine.wav") + '\0');
    EXPECT_EQ(path.type, urids.map.map(&urids, LV2_ATOM__Path));
    const Session::Value& seed = session.values[urids.map.map(&urids, kSeedUri)];
    EXPECT_EQ(seed.type, urids.map.map(&urids, LV2_ATOM__Int));
    // The seed is stored as a 4-byte atom Int.
    EXPECT_EQ(seed.bytes.size(), 4u);

    // Opened again elsewhere: the path found through the host, the same seed.
    Instance second(urids, log, 48000.0);
    // This instance is never given a sound. Both the path and the seed reach it through restore
    // alone.
    second.restore(session);
    const std::vector<float> again = second.play(20000);
    // Same sound, same seed and same run lengths, so the output must be identical sample for
    // sample.
    EXPECT_EQ(again, played);
    EXPECT_EQ(first.told, std::vector<std::string>{sound});
    // Restoring also announces the sound on the notify port, as a load from the file chooser does.
    EXPECT_EQ(second.told, std::vector<std::string>{sound}) << "the host hears of the restored sound";
    double peak = 0.0;
    for (const float s : again)
        peak = std::max(peak, static_cast<double>(std::fabs(s)));
    EXPECT_GT(peak, 0.05);
    EXPECT_TRUE(log.messages.empty()) << log.messages.front();

    // A fresh instance picks a seed of its own.
    Instance third(urids, log, 48000.0);
    third.setSound(sound);
    // With no restore, the seed differs from the first instance's, and so does the cloud.
    EXPECT_NE(third.play(20000), played);
}

TEST(PluginState, ASessionWhoseSoundIsGoneOpensSilentSaysWhyAndKeepsThePath)
{
    testing::TempDir dir;
    UridMap urids;
    HostLog log;
    Session session;
    session.folder = dir.path().string();
    const std::string gone = dir.file("gone.wav");
    // A hand-made session holding a relative path to a file that was never written.
    session.values[urids.map.map(&urids, kSoundUri)] = {"gone.wav" + std::string(1, '\0'),
                                                       urids.map.map(&urids, LV2_ATOM__Path), 0};
    Instance plugin(urids, log, 44100.0);
    plugin.restore(session);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_NE(log.messages[0].find("cannot be played"), std::string::npos) << log.messages[0];
    // The message names the absolute path, resolved through the session folder.
    EXPECT_NE(log.messages[0].find(gone), std::string::npos) << log.messages[0];
    for (const float s : plugin.play(4096))
        ASSERT_EQ(s, 0.0f);
    Session saved;
    saved.folder = session.folder;
    // Saving from this instance writes the path it was given, even though the file is missing.
    plugin.save(saved);
    EXPECT_EQ(saved.values[urids.map.map(&urids, kSoundUri)].bytes, "gone.wav" + std::string(1, '\0'));
}

} // namespace
} // namespace obrelle
