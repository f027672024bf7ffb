// Writes 2-channel sound files of the engine's frames: 16-bit PCM from int16
// frames, 24-bit PCM from full-range int32 frames (their top 24 bits).
//
// WAV files are written here, not by the library: a plain RIFF WAVE file with
// format tag 1 (WAVE_FORMAT_PCM), which every WAV reader takes, laid out so
// that it can become RF64 in place once it outgrows what a RIFF header can
// say. Right after "WAVE" comes a JUNK chunk of a ds64 chunk's size; past
// 4 GiB the file is renamed "RF64", its 32-bit sizes set to 0xFFFFFFFF and the
// JUNK chunk turned into the ds64 chunk that holds the 64-bit sizes:
//
//   "RIFF" size "WAVE" | "JUNK" 28 [28 zero bytes] | "fmt " 16 [PCM] | "data" size ...
//   "RF64" ~0   "WAVE" | "ds64" 28 [riff, data, frames: 64-bit; 0] | "fmt " 16 [PCM] | "data" ~0 ...
//
// The renderer may also ask for FLAC or AIFF; those the library writes.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace obrelle {

class WavWriter {
public:
    // Bytes before the first sample of a WAV file.
    static constexpr int64_t kWavHeaderBytes = 80;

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
    bool isOpen() const { return file_ != nullptr || descriptor_ >= 0; }

    // Keeps the header valid after every write, so that a file cut short by a
    // crash is still readable. Costs a header rewrite per call: write big chunks.
    void keepHeaderUpdated();

    // Returns the number of frames written. A write that fails part-way keeps
    // the whole frames that reached the file, and a WAV file's header then
    // says so.
    int64_t write(const int16_t* frames, int64_t count);
    int64_t write(const int32_t* frames, int64_t count);

    // The reason for the last failure: of this file's writes while it is
    // open, of the last open otherwise.
    std::string lastError() const;

    // Closes the file; false (with the reason) if that failed.
    bool close(std::string& error);

private:
    // The WAV side: samples stored little-endian through `descriptor_`.
    template <typename Sample>
    int64_t writeWav(const Sample* frames, int64_t count);
    bool writeWavHeader();
    bool closeWav(std::string& error);

    SNDFILE* file_ = nullptr;  // FLAC and AIFF
    int descriptor_ = -1;      // ours: the library is told not to close it
    bool wav_ = false;         // the file is a WAV file written here
    bool headerEachWrite_ = false;
    int32_t sampleRate_ = 0;
    int32_t sampleBytes_ = 2;
    int64_t frames_ = 0;       // frames in the data chunk
    std::vector<unsigned char> scratch_;
    std::string openError_;
    std::string writeError_;
};

} // namespace obrelle
