// Writes 2-channel sound files of the engine's frames: 16-bit PCM from int16
// frames, 24-bit PCM from full-range int32 frames. WAV files begin as RF64
// that the library writes as plain RIFF WAVE while they stay under 4 GiB, so a
// long recording never ends up with a wrapped header; the renderer may also
// ask for FLAC or AIFF.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace obrelle {

class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    // bitDepth is the engine's code (2 = 16-bit, 3 = 24-bit); container is
    // SF_FORMAT_WAV, SF_FORMAT_FLAC or SF_FORMAT_AIFF. On failure returns false,
    // explains why in `error`, naming the path, and leaves no file at `path`:
    // not even a file of that name that was there before, since opening has
    // already emptied it.
    bool open(const std::string& path, int32_t sampleRate, int32_t bitDepth, std::string& error,
              int container = SF_FORMAT_WAV);
    bool isOpen() const { return file_ != nullptr; }

    // Keeps the header valid after every write, so that a file cut short by a
    // crash is still readable. Costs a header rewrite per call: write big chunks.
    void keepHeaderUpdated();

    // Returns the number of frames written.
    int64_t write(const int16_t* frames, int64_t count);
    int64_t write(const int32_t* frames, int64_t count);

    // The reason for the last failure: of this file's writes while it is
    // open, of the last open otherwise.
    std::string lastError() const;

    // Closes the file; false (with the library's reason) if that failed.
    bool close(std::string& error);

private:
    SNDFILE* file_ = nullptr;
    int descriptor_ = -1;  // ours: the library is told not to close it
    std::string openError_;
};

} // namespace obrelle
