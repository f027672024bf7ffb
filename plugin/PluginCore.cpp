/*
 * Owns the sounds of one plugin instance in three places: current_ plays, pending_ waits for
 * current_ to fade out, and retired_ holds sounds until the caller takes them for deletion
 * elsewhere. run() cuts each block into pieces of at most kMaxPiece frames. runPiece() swaps
 * pending_ in once level_ reaches zero, sets the gate's target, renders through feedFrames into
 * scratch_, and converts to float while ramping level_. prepare() and install() run off the audio
 * thread; offer(), takeRetired(), needsRebuild() and the note calls run on it.
 */
#include "plugin/PluginCore.h"

#include "app/Ids.h"
#include "controls/ControlTable.h"
#include "source/SoundReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace obrelle {

int32_t pluginFramesFor(float value) noexcept
{
    // The nearest size by absolute distance wins; a tie keeps the earlier item, and an empty table
    // gives 64. If the table held 64 and 128, a value of 100 is 36 from the first and 28 from the
    // second, so it gives 128.
    int32_t best = 64;
    float bestDistance = -1.0f;
    for (const ids::BufferSizeItem& item : ids::kBufferSizeItems) {
        const float distance = std::fabs(value - static_cast<float>(item.frames));
        if (bestDistance < 0.0f || distance < bestDistance) {
            best = item.frames;
            bestDistance = distance;
        }
    }
    return best;
}

int32_t pluginBitDepthFor(float value) noexcept
{
    return value >= 20.0f ? kBitDepth24 : kBitDepth16;
}

PluginCore::PluginCore(double hostRate, uint32_t seed)
    : hostRate_(hostRate),
      seed_(seed),
      fadeStep_(1.0 / std::max(1.0, kFadeSeconds * hostRate)),
      scratch_(new int32_t[2 * kMaxPiece]())
{
}

PluginCore::~PluginCore()
{
    // Frees every sound still held, including retired ones no caller took.
    delete current_;
    delete pending_;
    for (std::size_t i = 0; i < retiredCount_; ++i)
        delete retired_[i];
}

std::unique_ptr<PluginSound> PluginCore::prepare(const std::string& path, const PluginControls& controls,
                                                 std::string& error) const
{
    SourceSound source;
    if (!readSoundFile(path, controls.bitDepth, source, error))
        return nullptr;
    auto sound = std::make_unique<PluginSound>();
    sound->path = path;
    sound->sampleRate = source.sampleRate;
    sound->frames = source.frames;
    sound->bitDepth = controls.bitDepth;
    sound->engineFrames = controls.frames;
    EngineState& state = sound->state;
    state.samples16 = std::move(source.samples16);
    state.samples32 = std::move(source.samples32);
    // The engine is sized for this sound's length and width before any controls are applied.
    prepareForSound(state, controls.values, source.frames, controls.bitDepth);
    state.limiterOn.store(controls.limiter, std::memory_order_relaxed);
    sound->applied = controls.values;
    // As the offline renderer starts: the clock at one second, the seed given.
    sound->synth.setClock(1.0);
    sound->synth.beginStream(source.sampleRate);
    sound->synth.seed(seed_);
    StreamFeed& feed = sound->feed;
    // The feed points into the sound's own members, which stay valid because the sound is
    // heap-allocated and never moved.
    feed.state = &state;
    feed.synth = &sound->synth;
    feed.view = &sound->view;
    feed.showsView = false;
    // Builds the conversion from the sound's rate to the host's; a failure discards the whole
    // sound.
    if (!sound->output.build(feed, source.sampleRate, hostRate_, controls.bitDepth,
                             static_cast<unsigned long>(controls.frames))) {
        error = "Cannot play \"" + path + "\" at " + std::to_string(static_cast<long>(hostRate_)) +
                " Hz: " + sound->output.error();
        return nullptr;
    }
    return sound;
}

std::unique_ptr<PluginSound> PluginCore::install(std::unique_ptr<PluginSound> sound)
{
    // The pending sound is deleted directly, since install() runs off the audio thread. Resetting
    // level_ means the new sound, not yet started, opens straight at its target.
    std::unique_ptr<PluginSound> old(current_);
    delete pending_;
    pending_ = nullptr;
    current_ = sound.release();
    level_ = 0.0f;
    if (current_) {
        // Keeps needsRebuild() comparing against the installed sound's format; nothing changes
        // when installing null.
        askedFrames_ = current_->engineFrames;
        askedBitDepth_ = current_->bitDepth;
    }
    return old;
}

void PluginCore::retire(PluginSound* sound) noexcept OBRELLE_REALTIME
{
    if (!sound)
        return;
    // When the array is full the sound is neither stored nor freed.
    if (retiredCount_ < retired_.size())
        retired_[retiredCount_++] = sound;
    // Else the caller has not taken the retired sounds for eight offers in a
    // row: kept out of the audio thread's way rather than freed here.
}

void PluginCore::offer(PluginSound* sound) noexcept OBRELLE_REALTIME
{
    retire(pending_);
    pending_ = sound;
    // askedFrames_ is zero only before any sound has been built or installed.
    if (sound && askedFrames_ == 0) {
        askedFrames_ = sound->engineFrames;
        askedBitDepth_ = sound->bitDepth;
    }
}

PluginSound* PluginCore::takeRetired() noexcept OBRELLE_REALTIME
{
    if (retiredCount_ == 0)
        return nullptr;
    // Last in, first out.
    return retired_[--retiredCount_];
}

bool PluginCore::needsRebuild(const PluginControls& controls) noexcept OBRELLE_REALTIME
{
    if (!current_ && !pending_)
        return false;
    if (controls.frames == askedFrames_ && controls.bitDepth == askedBitDepth_)
        return false;
    // Recorded at once, so one change returns true a single time: going from 64 to 128 frames
    // returns true, then false on the next call.
    askedFrames_ = controls.frames;
    askedBitDepth_ = controls.bitDepth;
    return true;
}

void PluginCore::noteOn(uint8_t channel, uint8_t note) noexcept OBRELLE_REALTIME
{
    // One bit per channel and note, at channel × 128 + note.
    held_.set(static_cast<std::size_t>(channel & 15) * 128 + (note & 127));
}

void PluginCore::noteOff(uint8_t channel, uint8_t note) noexcept OBRELLE_REALTIME
{
    held_.reset(static_cast<std::size_t>(channel & 15) * 128 + (note & 127));
}

void PluginCore::allNotesOff() noexcept OBRELLE_REALTIME
{
    held_.reset();
}

void PluginCore::applyControls(PluginSound& sound, const PluginControls& controls) noexcept OBRELLE_REALTIME
{
    for (const Parameter& p : kParameters) {
        const int32_t v = controls.values.*p.value;
        // apply() is called only for values that changed since the last piece.
        if (sound.applied.*p.value != v) {
            p.apply(sound.state, v);
            sound.applied.*p.value = v;
        }
    }
    sound.state.limiterOn.store(controls.limiter, std::memory_order_relaxed);
}

void PluginCore::run(const PluginControls& controls, float* left, float* right, uint32_t frames) noexcept
    OBRELLE_REALTIME
{
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(kMaxPiece, frames - done);
        runPiece(controls, left + done, right + done, n);
        done += n;
    }
}

void PluginCore::runPiece(const PluginControls& controls, float* left, float* right, uint32_t frames) noexcept
    OBRELLE_REALTIME
{
    // Swapping only at zero level keeps the old sound's fade-out from being cut off.
    if (pending_ && (!current_ || level_ <= 0.0f)) {
        // The sound swapped out has faded (or nothing played): the new one
        // starts its cloud from silence, grain envelopes and all.
        retire(current_);
        current_ = pending_;
        pending_ = nullptr;
    }
    const bool open = controls.gate ? held_.any() : controls.playing;
    // The target is 0 while a sound is pending, so current_ fades out and a later piece swaps it.
    const float target = open && !pending_ && current_ ? 1.0f : 0.0f;
    // The feed is not advanced, so the engine resumes where it stopped.
    if (!current_ || (level_ <= 0.0f && target <= 0.0f)) {
        // Silent: the engine waits where it is, as a stopped stream does.
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        level_ = 0.0f;
        return;
    }
    PluginSound& sound = *current_;
    if (!sound.started) {
        // A cloud that has not begun rises from silence by itself.
        sound.started = true;
        // A sound's first piece opens at the target with no ramp, since its cloud itself rises
        // from silence.
        level_ = target;
    }
    applyControls(sound, controls);
    // Fills scratch_ with interleaved left and right samples in the sound's width.
    feedFrames(sound.feed, scratch_.get(), frames, false);
    const float step = static_cast<float>(fadeStep_);
    const bool wide = sound.bitDepth != kBitDepth16;
    const auto* s16 = reinterpret_cast<const int16_t*>(scratch_.get());
    const int32_t* s32 = scratch_.get();
    // Full scale of the engine's width, a power of two: scaling by it is exact,
    // so the gain may be folded into it once the gate stands still.
    const float scale = wide ? 1.0f / 2147483648.0f : 1.0f / 32768.0f;
    auto sample = [&](uint32_t index) { return wide ? static_cast<float>(s32[index]) : static_cast<float>(s16[index]); };
    uint32_t i = 0;
    // The level moves one step per frame until it reaches the target; a ramp of 1/480 per frame
    // takes 480 frames and may carry over into later pieces.
    for (; i < frames && level_ != target; ++i) {
        level_ = target > level_ ? std::min(target, level_ + step) : std::max(target, level_ - step);
        left[i] = sample(2 * i) * scale * level_;
        right[i] = sample(2 * i + 1) * scale * level_;
    }
    // The level is constant past the ramp, so one gain serves the rest of the piece.
    const float gain = scale * level_;
    if (wide) {
        for (; i < frames; ++i) {
            left[i] = static_cast<float>(s32[2 * i]) * gain;
            right[i] = static_cast<float>(s32[2 * i + 1]) * gain;
        }
    } else {
        for (; i < frames; ++i) {
            left[i] = static_cast<float>(s16[2 * i]) * gain;
            right[i] = static_cast<float>(s16[2 * i + 1]) * gain;
        }
    }
}

} // namespace obrelle
