// The LV2 side of the plugin: ports, atoms, the worker, state and the log,
// wired to PluginCore, which does all the sound.
#include "plugin/PluginCore.h"
#include "plugin/PluginPorts.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>

namespace obrelle {
namespace {

// Connects an LV2 host to PluginCore. run() reads the control ports into one PluginControls,
// renders the block in stretches cut at each event's frame, and turns MIDI into gate notes and a
// patch:Set of the sound into a load job for the host's worker. The worker builds the sound with
// PluginCore::prepare and passes back a raw pointer, which workResponse() offers to the core on
// the audio thread. Sounds the core retires go back to the worker to be deleted. The last path
// that loaded is shared by the worker and the state functions under a mutex, and it is saved with
// the seed into the session.
struct Uris {
    LV2_URID atomPath, atomInt, atomObject, atomSequence, atomUrid, midiEvent;
    LV2_URID patchSet, patchGet, patchProperty, patchValue, sound, seed;

    explicit Uris(LV2_URID_Map* map)
    {
        const auto m = [map](const char* uri) { return map->map(map->handle, uri); };
        atomPath = m(LV2_ATOM__Path);
        atomInt = m(LV2_ATOM__Int);
        atomObject = m(LV2_ATOM__Object);
        atomSequence = m(LV2_ATOM__Sequence);
        atomUrid = m(LV2_ATOM__URID);
        midiEvent = m(LV2_MIDI__MidiEvent);
        patchSet = m(LV2_PATCH__Set);
        patchGet = m(LV2_PATCH__Get);
        patchProperty = m(LV2_PATCH__property);
        patchValue = m(LV2_PATCH__value);
        sound = m(kSoundUri);
        seed = m(kSeedUri);
    }
};

// What run() asks the worker for, and what the worker answers.
enum class Job : uint32_t { load, reload, destroy };
// Sent to the worker as raw bytes and read back with memcpy, so it carries a bare pointer and no
// owning types. For a load, pathBytes bytes of path follow the header directly with no terminator,
// so work() rebuilds the string from the count.
struct JobHeader {
    Job job;
    PluginControls controls;
    PluginSound* sound;    // destroy
    uint32_t pathBytes;    // load: followed by the path, without its terminator
};
// Bounds the stack buffer in scheduleLoad(); a longer path is refused with a logged error instead
// of being scheduled.
constexpr std::size_t kMostPathBytes = 3800;  // hosts' worker queues hold a few kilobytes
// Hands a freshly prepared sound from the worker to the audio thread; the worker releases its
// unique_ptr only after respond succeeds.
struct Answer {
    PluginSound* sound;
};

class Lv2Plugin {
public:
    // The core's first seed comes from std::random_device, so instances differ until restore()
    // sets a saved seed. The log feature may be null, in which case the logger prints to standard
    // error.
    Lv2Plugin(double rate, LV2_URID_Map* map, LV2_Worker_Schedule* schedule, LV2_Log_Log* log)
        : core(rate, std::random_device{}()), uris(map), schedule_(schedule)
    {
        lv2_log_logger_init(&logger, map, log);
        lv2_atom_forge_init(&forge, map);
    }

    // Every index below kPortOutLeft is a parameter or switch port and goes straight into
    // controlPorts_; unknown indexes are ignored.
    void connect(uint32_t port, void* data)
    {
        if (port < kPortOutLeft)
            controlPorts_[port] = static_cast<const float*>(data);
        else if (port == kPortOutLeft)
            left_ = static_cast<float*>(data);
        else if (port == kPortOutRight)
            right_ = static_cast<float*>(data);
        else if (port == kPortControl)
            control_ = static_cast<const LV2_Atom_Sequence*>(data);
        else if (port == kPortNotify)
            notify_ = static_cast<LV2_Atom_Sequence*>(data);
    }

    void run(uint32_t frames) noexcept OBRELLE_REALTIME;

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                           const void* data);
    LV2_Worker_Status workResponse(uint32_t size, const void* data) noexcept OBRELLE_REALTIME;
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features);

    PluginCore core;
    Uris uris;
    LV2_Log_Logger logger{};
    LV2_Atom_Forge forge{};

private:
    PluginControls readControls() const noexcept OBRELLE_REALTIME;
    void handleEvent(const LV2_Atom_Event& ev, const PluginControls& controls) noexcept OBRELLE_REALTIME;
    void scheduleLoad(const char* path, uint32_t bytes, const PluginControls& controls) noexcept OBRELLE_REALTIME;
    void announce(const PluginSound& sound) noexcept OBRELLE_REALTIME;
    void destroyRetired() noexcept OBRELLE_REALTIME;

    LV2_Worker_Schedule* schedule_;
    // A null entry, meaning the port is not connected, makes readControls() use that control's
    // fallback.
    std::array<const float*, kPortOutLeft> controlPorts_{};
    float* left_ = nullptr;
    float* right_ = nullptr;
    const LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    // Set by workResponse() and restore(), and cleared by the first run() that has a notify
    // sequence open; it is read only to get the sound's path.
    const PluginSound* toAnnounce_ = nullptr;
    // Set by a patch:Get and answered at the start of the next run(), with whatever sound is then
    // playing.
    bool announceAsked_ = false;
    // Sounds to destroy that the worker's queue had no room for yet.
    std::array<PluginSound*, 16> unsent_{};
    // Used as a stack: destroyRetired() sends from the top and stops at the first refusal.
    std::size_t unsentCount_ = 0;
    // The sound's path as the session keeps it: the worker and the state
    // functions only, never the audio thread.
    std::mutex pathMutex_;
    // The last path that loaded in work() or that restore() read; reload jobs prepare it again.
    std::string soundPath_;
};

float portValue(const float* port, float fallback) noexcept
{
    return port ? *port : fallback;
}

PluginControls Lv2Plugin::readControls() const noexcept OBRELLE_REALTIME
{
    PluginControls c;
    for (std::size_t i = 0; i < kParameterCount; ++i) {
        const Parameter& p = kParameters[i];
        // The fallback is the default a fresh PluginControls holds, so an unconnected port keeps
        // the default. Values are clamped to 0..100 and rounded, so 42.6 becomes 43.
        const float v = portValue(controlPorts_[i], static_cast<float>(c.values.*p.value));
        c.values.*p.value = static_cast<int32_t>(std::lround(std::clamp(v, 0.0f, 100.0f)));
    }
    // The switch ports count as on above 0.5; only playing defaults to on when unconnected.
    c.limiter = portValue(controlPorts_[kPortLimiter], 0.0f) > 0.5f;
    c.playing = portValue(controlPorts_[kPortPlaying], 1.0f) > 0.5f;
    c.gate = portValue(controlPorts_[kPortGate], 0.0f) > 0.5f;
    // The port's value snaps to the nearest buffer size the program offers, and a port value of 20
    // or more selects 24 bits.
    c.frames = pluginFramesFor(portValue(controlPorts_[kPortFrames], 64.0f));
    c.bitDepth = pluginBitDepthFor(portValue(controlPorts_[kPortBits], 16.0f));
    return c;
}

void Lv2Plugin::scheduleLoad(const char* path, uint32_t bytes, const PluginControls& controls) noexcept
    OBRELLE_REALTIME
{
    // Checked before anything is copied into the fixed-size message buffer.
    if (bytes > kMostPathBytes) {
        lv2_log_error(&logger, "Obrelle: the sound's path is too long (%u bytes)\n", bytes);
        return;
    }
    // On the stack, so no allocation happens on the audio thread; the alignment lets work() and
    // this header share a layout.
    alignas(JobHeader) unsigned char message[sizeof(JobHeader) + kMostPathBytes];
    JobHeader header{Job::load, controls, nullptr, bytes};
    std::memcpy(message, &header, sizeof header);
    std::memcpy(message + sizeof header, path, bytes);
    // The host copies the message, so the stack buffer may go out of scope once this returns.
    schedule_->schedule_work(schedule_->handle, static_cast<uint32_t>(sizeof header + bytes), message);
}

void Lv2Plugin::announce(const PluginSound& sound) noexcept OBRELLE_REALTIME
{
    LV2_Atom_Forge_Frame frame;
    // Writes at frame 0 into the sequence run() opened. The patch:Set has the same shape
    // handleEvent() accepts, so the host sees which file is loaded.
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &frame, 0, uris.patchSet);
    lv2_atom_forge_key(&forge, uris.patchProperty);
    lv2_atom_forge_urid(&forge, uris.sound);
    lv2_atom_forge_key(&forge, uris.patchValue);
    // The size excludes the terminator; the forge appends one itself.
    lv2_atom_forge_path(&forge, sound.path.c_str(), static_cast<uint32_t>(sound.path.size()));
    lv2_atom_forge_pop(&forge, &frame);
}

void Lv2Plugin::handleEvent(const LV2_Atom_Event& ev, const PluginControls& controls) noexcept OBRELLE_REALTIME
{
    if (ev.body.type == uris.midiEvent && ev.body.size >= 1) {
        // The MIDI bytes follow the event header directly.
        const auto* msg = reinterpret_cast<const uint8_t*>(&ev + 1);
        const uint8_t status = msg[0] & 0xF0;
        const uint8_t channel = msg[0] & 0x0F;
        // Messages shorter than three bytes, such as one-byte realtime messages, are dropped here.
        if (ev.body.size < 3)
            return;
        // A note-on with velocity 0 counts as a note-off. The channel is passed on, so the same
        // note held on two channels is tracked as two notes.
        if (status == LV2_MIDI_MSG_NOTE_ON && msg[2] > 0)
            core.noteOn(channel, msg[1]);
        else if (status == LV2_MIDI_MSG_NOTE_OFF || status == LV2_MIDI_MSG_NOTE_ON)
            core.noteOff(channel, msg[1]);
        else if (status == LV2_MIDI_MSG_CONTROLLER &&
                 (msg[1] == LV2_MIDI_CTL_ALL_NOTES_OFF || msg[1] == LV2_MIDI_CTL_ALL_SOUNDS_OFF))
            core.allNotesOff();
        return;
    }
    if (ev.body.type != uris.atomObject)
        return;
    const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev.body);
    // Deferred because run() forges announcements before it reads events; the answer goes out at
    // the start of the next cycle.
    if (obj->body.otype == uris.patchGet) {
        announceAsked_ = true;
        return;
    }
    if (obj->body.otype != uris.patchSet)
        return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    // Keys missing from the object leave their pointers null, which the checks below reject.
    lv2_atom_object_get(obj, uris.patchProperty, &property, uris.patchValue, &value, 0);
    if (!property || property->type != uris.atomUrid ||
        reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris.sound)
        return;
    if (!value || value->type != uris.atomPath || value->size == 0)
        return;
    const auto* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    // strnlen is bounded by the atom's size, so an unterminated body is not read past its end.
    const uint32_t bytes = static_cast<uint32_t>(strnlen(path, value->size));
    // The current controls go with the job, so the sound is built for the width and buffer size
    // asked for now.
    scheduleLoad(path, bytes, controls);
}

void Lv2Plugin::destroyRetired() noexcept OBRELLE_REALTIME
{
    // First moves the core's retired sounds into unsent_ while there is room, then schedules their
    // deletion one by one; sounds the queue refuses stay for the next cycle.
    while (unsentCount_ < unsent_.size()) {
        PluginSound* sound = core.takeRetired();
        if (!sound)
            break;
        unsent_[unsentCount_++] = sound;
    }
    while (unsentCount_ > 0) {
        JobHeader header{Job::destroy, PluginControls{}, unsent_[unsentCount_ - 1], 0};
        if (schedule_->schedule_work(schedule_->handle, sizeof header, &header) != LV2_WORKER_SUCCESS)
            break;  // tried again next cycle
        --unsentCount_;
    }
}

void Lv2Plugin::run(uint32_t frames) noexcept OBRELLE_REALTIME
{
    const PluginControls controls = readControls();
    // The notify port's sequence, open until the end of the cycle.
    bool forging = false;
    LV2_Atom_Forge_Frame sequence;
    if (notify_) {
        // The host sets atom.size to the buffer's capacity before run(), and the forge writes the
        // new sequence over it.
        const uint32_t capacity = notify_->atom.size;
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(notify_), capacity);
        // If even the sequence header does not fit, nothing is forged this cycle and any pending
        // announcement is kept for later.
        forging = lv2_atom_forge_sequence_head(&forge, &sequence, 0) != 0;
    }
    if (forging && (toAnnounce_ || announceAsked_)) {
        // A sound just offered takes priority; a patch:Get alone is answered with the playing
        // sound. When neither exists nothing is sent, but both flags are cleared.
        const PluginSound* sound = toAnnounce_ ? toAnnounce_ : core.playing();
        if (sound)
            announce(*sound);
        toAnnounce_ = nullptr;
        announceAsked_ = false;
    }
    uint32_t done = 0;
    if (control_) {
        LV2_ATOM_SEQUENCE_FOREACH(control_, ev)
        {
            // Stamps are clamped to [done, frames], so audio is never rendered backwards or past
            // the block. With frames 256 and events at 100 and 300, frames 0..100 render, the
            // first event is handled, then frames 100..256 render and the second event is handled
            // at the end.
            const auto at = static_cast<uint32_t>(std::clamp<int64_t>(ev->time.frames, done, frames));
            // With an output unconnected, nothing is rendered and done stays 0.
            if (at > done && left_ && right_) {
                core.run(controls, left_ + done, right_ + done, at - done);
                done = at;
            }
            handleEvent(*ev, controls);
        }
    }
    if (done < frames && left_ && right_)
        core.run(controls, left_ + done, right_ + done, frames - done);
    // needsRebuild() is true only once per change; the reload job makes the worker prepare
    // soundPath_ again with these controls.
    if (core.needsRebuild(controls)) {
        JobHeader header{Job::reload, controls, nullptr, 0};
        schedule_->schedule_work(schedule_->handle, sizeof header, &header);
    }
    // Runs after rendering, so sounds retired by this cycle's swaps are sent in the same cycle.
    destroyRetired();
    if (forging)
        lv2_atom_forge_pop(&forge, &sequence);
}

LV2_Worker_Status Lv2Plugin::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                  uint32_t size, const void* data)
{
    // Runs on the host's worker thread and handles three jobs: destroy, load and reload. A message
    // too short for its header is rejected.
    if (size < sizeof(JobHeader))
        return LV2_WORKER_ERR_UNKNOWN;
    JobHeader header;
    // Copied out because the host's buffer need not be aligned for JobHeader.
    std::memcpy(&header, data, sizeof header);
    if (header.job == Job::destroy) {
        // The sound is freed here, so deletion stays off the audio thread.
        delete header.sound;
        return LV2_WORKER_SUCCESS;
    }
    std::string path;
    if (header.job == Job::load) {
        if (size < sizeof header + header.pathBytes)
            return LV2_WORKER_ERR_UNKNOWN;
        path.assign(static_cast<const char*>(data) + sizeof header, header.pathBytes);
    } else {
        // A reload prepares the last path that loaded; if nothing has loaded yet, the empty check
        // below ends it.
        std::lock_guard<std::mutex> lock(pathMutex_);
        path = soundPath_;
    }
    if (path.empty())
        return LV2_WORKER_SUCCESS;
    std::string error;
    std::unique_ptr<PluginSound> sound = core.prepare(path, header.controls, error);
    if (!sound) {
        lv2_log_error(&logger, "Obrelle: %s\n", error.c_str());
        return LV2_WORKER_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        // The path is stored only after success, so a failed load leaves the previous path for
        // saving and reloads.
        soundPath_ = path;
    }
    const Answer answer{sound.get()};
    // On failure the unique_ptr still owns the sound, so it is freed when this returns.
    if (respond(handle, sizeof answer, &answer) != LV2_WORKER_SUCCESS) {
        lv2_log_error(&logger, "Obrelle: the host's worker queue is full; \"%s\" was not loaded\n", path.c_str());
        return LV2_WORKER_ERR_NO_SPACE;
    }
    sound.release();  // the audio thread's now
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Plugin::workResponse(uint32_t size, const void* data) noexcept OBRELLE_REALTIME
{
    if (size < sizeof(Answer))
        return LV2_WORKER_ERR_UNKNOWN;
    Answer answer;
    std::memcpy(&answer, data, sizeof answer);
    // The core takes ownership; an earlier offer not yet taken up is retired.
    core.offer(answer.sound);
    // Announced at the start of the next run(), even before the fade lets the sound start playing.
    toAnnounce_ = answer.sound;
    return LV2_WORKER_SUCCESS;
}

template <typename T>
const T* feature(const LV2_Feature* const* features, const char* uri)
{
    // A linear search by URI; a null feature list yields null.
    for (; features && *features; ++features)
        if (std::strcmp((*features)->URI, uri) == 0)
            return static_cast<const T*>((*features)->data);
    return nullptr;
}

LV2_State_Status Lv2Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle,
                                 const LV2_Feature* const* features)
{
    // Stored as an Int atom; the casts keep the bit pattern, so restore() recovers the same
    // unsigned seed.
    const auto seed = static_cast<int32_t>(core.seed());
    store(handle, uris.seed, &seed, sizeof seed, uris.atomInt, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    std::string path;
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        path = soundPath_;
    }
    if (path.empty())
        return LV2_STATE_SUCCESS;
    const auto* mapPath = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    // With mapPath, the path is stored in the host's abstract form so the session can move. The
    // host allocates that string, and it is freed through freePath when offered, otherwise with
    // std::free.
    char* abstract = mapPath ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
    const std::string kept = abstract ? abstract : path;
    if (abstract) {
        const auto* freePath = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
        if (freePath)
            freePath->free_path(freePath->handle, abstract);
        else
            std::free(abstract);
    }
    // The size includes the terminator, which an atom:Path body carries.
    store(handle, uris.sound, kept.c_str(), kept.size() + 1, uris.atomPath,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    return LV2_STATE_SUCCESS;
}

LV2_State_Status Lv2Plugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                    const LV2_Feature* const* features)
{
    std::size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* seed = retrieve(handle, uris.seed, &size, &type, &flags);
    // The seed is accepted only as a four-byte Int; otherwise the current seed stays.
    if (seed && type == uris.atomInt && size == sizeof(int32_t)) {
        int32_t s;
        std::memcpy(&s, seed, sizeof s);
        core.setSeed(static_cast<uint32_t>(s));
    }
    const void* stored = retrieve(handle, uris.sound, &size, &type, &flags);
    // A session without a sound goes silent: the playing and offered sounds and the path are all
    // dropped.
    if (!stored || type != uris.atomPath || size == 0) {
        core.install(nullptr);
        toAnnounce_ = nullptr;
        std::lock_guard<std::mutex> lock(pathMutex_);
        soundPath_.clear();
        return LV2_STATE_SUCCESS;
    }
    // Bounded by the stored size, in case the body has no terminator.
    const std::string abstract(static_cast<const char*>(stored), strnlen(static_cast<const char*>(stored), size));
    const auto* mapPath = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    std::string path = abstract;
    if (mapPath) {
        if (char* absolute = mapPath->absolute_path(mapPath->handle, abstract.c_str())) {
            path = absolute;
            const auto* freePath = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
            if (freePath)
                freePath->free_path(freePath->handle, absolute);
            else
                std::free(absolute);
        }
    }
    {
        // Kept even when the sound cannot be read now, so that saving the
        // session again does not lose it.
        std::lock_guard<std::mutex> lock(pathMutex_);
        soundPath_ = path;
    }
    std::string error;
    // Prepared synchronously on the restoring thread, with the ports' current values.
    std::unique_ptr<PluginSound> sound = core.prepare(path, readControls(), error);
    if (!sound)
        lv2_log_error(&logger, "Obrelle: the session's sound cannot be played, so Obrelle stays silent: %s\n",
                      error.c_str());
    // install() drops any offered sound; the old one it returns is discarded here and deleted on
    // this thread.
    core.install(std::move(sound));
    // What was offered is gone with the sound replaced; the host hears of
    // the restored one.
    toAnnounce_ = core.playing();
    return LV2_STATE_SUCCESS;
}

// The C entry points.

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    auto* map = const_cast<LV2_URID_Map*>(feature<LV2_URID_Map>(features, LV2_URID__map));
    auto* schedule = const_cast<LV2_Worker_Schedule*>(feature<LV2_Worker_Schedule>(features, LV2_WORKER__schedule));
    auto* log = const_cast<LV2_Log_Log*>(feature<LV2_Log_Log>(features, LV2_LOG__log));
    // Map and worker are required, and the log is optional; returning null makes the host fail
    // instantiation.
    if (!map || !schedule)
        return nullptr;
    // nothrow makes an allocation failure return null instead of throwing through the C interface.
    return new (std::nothrow) Lv2Plugin(rate, map, schedule, log);
}

void connectPort(LV2_Handle instance, uint32_t port, void* data)
{
    static_cast<Lv2Plugin*>(instance)->connect(port, data);
}

// Nothing to do here: the fade state and notes carry over between activations.
void activate(LV2_Handle) {}

void run(LV2_Handle instance, uint32_t frames)
{
    static_cast<Lv2Plugin*>(instance)->run(frames);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle instance)
{
    delete static_cast<Lv2Plugin*>(instance);
}

LV2_Worker_Status workEntry(LV2_Handle instance, LV2_Worker_Respond_Function respond,
                            LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    return static_cast<Lv2Plugin*>(instance)->work(respond, handle, size, data);
}

LV2_Worker_Status workResponseEntry(LV2_Handle instance, uint32_t size, const void* data)
{
    return static_cast<Lv2Plugin*>(instance)->workResponse(size, data);
}

LV2_State_Status saveEntry(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                           const LV2_Feature* const* features)
{
    return static_cast<Lv2Plugin*>(instance)->save(store, handle, features);
}

LV2_State_Status restoreEntry(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                              uint32_t, const LV2_Feature* const* features)
{
    return static_cast<Lv2Plugin*>(instance)->restore(retrieve, handle, features);
}

const void* extensionData(const char* uri)
{
    // No end_run callback is given, so the host calls none.
    static const LV2_Worker_Interface worker = {workEntry, workResponseEntry, nullptr};
    static const LV2_State_Interface state = {saveEntry, restoreEntry};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0)
        return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return &state;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {OBRELLE_LV2_URI, instantiate, connectPort, activate, run,
                                    deactivate,      cleanup,     extensionData};

} // namespace
} // namespace obrelle

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    // A single plugin is exported, at index 0.
    return index == 0 ? &obrelle::kDescriptor : nullptr;
}
