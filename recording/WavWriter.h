// Writes 2-channel WAV files of the engine's frames: 16-bit PCM from int16
// frames, 24-bit PCM from full-range int32 frames.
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

    // bitDepth is the engine's code (2 = 16-bit, 3 = 24-bit). On failure returns
    // false and explains why in `error`, naming the path.
    bool open(const std::string& path, int32_t sampleRate, int32_t bitDepth, std::string& error);
    bool isOpen() const { return file_ != nullptr; }

    // Keeps the header valid after every write, so that a file cut short by a
    // crash is still readable. Costs a header rewrite per call: write big chunks.
    void keepHeaderUpdated();

    // Returns the number of frames written.
    int64_t write(const int16_t* frames, int64_t count);
    int64_t write(const int32_t* frames, int64_t count);

    // The library's reason for the last failure on this file.
    std::string lastError() const;

    // Closes the file; false (with the library's reason) if that failed.
    bool close(std::string& error);

private:
    SNDFILE* file_ = nullptr;
};

} // namespace obrelle
