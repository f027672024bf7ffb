// The plugin's run() under RealtimeSanitizer, entered as a host enters it:
// any allocation, lock or system call reached from it aborts the test run.
// The host here is the least a host gives: a URID map, a worker queue and
// buffers for the ports, all made before run() is called.
#include "engine/Realtime.h"
#include "plugin/PluginCore.h"
#include "plugin/PluginPorts.h"

#include "tests/plugin/Lv2TestHost.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace obrelle {
namespace {

using testing::Responses;
using testing::UridMap;
using testing::WorkQueue;

// Marked OBRELLE_REALTIME, so the sanitizer checks it. `volatile` keeps the malloc call from being
// removed by the compiler.
void allocateInRealtimeCode() OBRELLE_REALTIME
{
    void* volatile p = std::malloc(64);
    std::free(p);
}

// Shows the sanitizer is really active in this build. Without that, the run test below passing
// would prove nothing.
TEST(PluginRealtimeDeathTest, AllocationInTheCallbackIsCaught)
{
    EXPECT_DEATH(allocateInRealtimeCode(), "RealtimeSanitizer");
}

// One second of sine at `rate`, so each sound can be given its own rate.
std::string writeSine(const testing::TempDir& dir, const std::string& name, int rate, double hz)
{
    const std::string path = dir.file(name);
    EXPECT_TRUE(testing::writeSineWav(path, hz, rate, 1.0));
    return path;
}

TEST(PluginRealtime, RunPlaysSwapsGatesAndAnswersWithoutBlocking)
{
    testing::TempDir dir;
    const std::string first = writeSine(dir, "first.wav", 44100, 440.0);
    // The second sound has another rate and pitch, so the swap also changes the sound's rate.
    const std::string second = writeSine(dir, "second.wav", 32000, 880.0);
    const LV2_Descriptor* descriptor = lv2_descriptor(0);
    ASSERT_NE(descriptor, nullptr);
    UridMap urids;
    WorkQueue queue;
    const LV2_Feature mapFeature{LV2_URID__map, &urids.map};
    const LV2_Feature scheduleFeature{LV2_WORKER__schedule, &queue.schedule};
    // The feature list ends in null, as LV2 requires. Only URID mapping and worker scheduling are
    // given.
    const LV2_Feature* features[] = {&mapFeature, &scheduleFeature, nullptr};
    const auto* worker = static_cast<const LV2_Worker_Interface*>(descriptor->extension_data(LV2_WORKER__interface));
    ASSERT_NE(worker, nullptr);

    for (const double hostRate : {44100.0, 48000.0}) {
        // Instantiated once for each host rate, with the temporary folder as the bundle path.
        LV2_Handle plugin = descriptor->instantiate(descriptor, hostRate, dir.path().c_str(), features);
        ASSERT_NE(plugin, nullptr);
        // The control ports come before the output ports, so kPortOutLeft entries cover every
        // control input.
        std::array<float, kPortOutLeft> controls{};
        const ControlValues defaults;
        // Each parameter port starts at its default, read through the member pointer in
        // kParameters.
        for (std::size_t i = 0; i < kParameterCount; ++i)
            controls[i] = static_cast<float>(defaults.*kParameters[i].value);
        controls[2] = 100.0f;  // many grains
        controls[kPortPlaying] = 1.0f;
        controls[kPortFrames] = 64.0f;
        controls[kPortBits] = 16.0f;
        for (uint32_t p = 0; p < kPortOutLeft; ++p)
            descriptor->connect_port(plugin, p, &controls[p]);
        std::vector<float> left(8192), right(8192);
        descriptor->connect_port(plugin, kPortOutLeft, left.data());
        descriptor->connect_port(plugin, kPortOutRight, right.data());
        // Atom buffers aligned to 8 bytes, as atom sequences require.
        alignas(8) std::array<uint8_t, 8192> in{}, out{};
        descriptor->connect_port(plugin, kPortControl, in.data());
        descriptor->connect_port(plugin, kPortNotify, out.data());
        // Everything the plugin reads is connected before activate and the first run.
        descriptor->activate(plugin);

        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &urids.map);
        const LV2_URID midiEvent = urids.map.map(&urids, LV2_MIDI__MidiEvent);
        // The control port's events for the next run: a sound to load, notes.
        const auto events = [&](const std::string* sound, bool notes) {
            lv2_atom_forge_set_buffer(&forge, in.data(), in.size());
            LV2_Atom_Forge_Frame seq;
            lv2_atom_forge_sequence_head(&forge, &seq, 0);
            if (sound)
                testing::forgeSoundSet(forge, urids, *sound);
            if (notes) {
                // At frames 3, 200 and 300: a note-on, a note-off, and a note-on with status 0x91,
                // which is MIDI channel 2.
                for (const auto& [time, status] : {std::pair{3, 0x90}, std::pair{200, 0x80}, std::pair{300, 0x91}}) {
                    const uint8_t msg[3] = {static_cast<uint8_t>(status), 60, 100};
                    lv2_atom_forge_frame_time(&forge, time);
                    lv2_atom_forge_atom(&forge, 3, midiEvent);
                    lv2_atom_forge_write(&forge, msg, 3);
                }
            }
            lv2_atom_forge_pop(&forge, &seq);
        };
        // The worker's jobs, done on this thread, and their answers delivered.
        const auto work = [&] {
            Responses responses;
            for (std::size_t i = 0; i < queue.count; ++i)
                worker->work(plugin, &Responses::respond, &responses, queue.messages[i].size,
                             queue.messages[i].data.data());
            queue.count = 0;
            for (const auto& a : responses.answers)
                worker->work_response(plugin, static_cast<uint32_t>(a.size()), a.data());
        };
        // Six block sizes, from a single frame up to 8192, the length of the output buffers.
        const uint32_t blocks[] = {1, 64, 1000, 8192, 7, 300};
        bool sounded = false;
        std::vector<std::string> announced;  // the sounds notify told of
        int step = 0;
        // Three loads in turn. The last returns to the first sound, so a swap back is covered too.
        for (const std::string* sound : {&first, &second, &first}) {
            for (const bool gate : {false, true}) {
                controls[kPortGate] = gate ? 1.0f : 0.0f;
                for (int b = 0; b < 24; ++b, ++step) {
                    // A new sound arrives only on the first block of each ungated pass. Notes
                    // arrive on every sixth block of the gated pass.
                    events(b == 0 && !gate ? sound : nullptr, gate && b % 6 == 0);
                    // Before each run the notify port's capacity is set back to the buffer's full
                    // size, as a host must.
                    reinterpret_cast<LV2_Atom*>(out.data())->size = static_cast<uint32_t>(out.size() - sizeof(LV2_Atom));
                    // Steps count every run across all passes (144 in all). Step 60 changes the
                    // buffer size and step 100 the width, each forcing a rebuild while playing.
                    controls[kPortFrames] = step == 60 ? 256.0f : controls[kPortFrames];
                    controls[kPortBits] = step == 100 ? 24.0f : controls[kPortBits];
                    descriptor->run(plugin, blocks[b % 6]);
                    for (uint32_t i = 0; i < blocks[b % 6]; ++i)
                        sounded = sounded || left[i] != 0.0f;
                    LV2_ATOM_SEQUENCE_FOREACH(reinterpret_cast<const LV2_Atom_Sequence*>(out.data()), ev)
                    {
                        const LV2_Atom* value = nullptr;
                        lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(&ev->body),
                                            urids.map.map(&urids, LV2_PATCH__value), &value, 0);
                        if (value)
                            announced.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
                    }
                    // Jobs scheduled in this run finish before the next run, as they would with a
                    // prompt worker thread.
                    work();
                }
            }
        }
        EXPECT_TRUE(sounded) << hostRate;
        // Each sound loaded is told of, and so is each rebuild for another
        // buffer size or width.
        ASSERT_GE(announced.size(), 3u) << hostRate;
        EXPECT_EQ(announced.front(), first);
        EXPECT_NE(std::find(announced.begin(), announced.end(), second), announced.end());
        EXPECT_EQ(announced.back(), first);
        descriptor->deactivate(plugin);
        // Done for each host rate, so the second pass starts from a new instance.
        descriptor->cleanup(plugin);
    }
}

} // namespace
} // namespace obrelle
