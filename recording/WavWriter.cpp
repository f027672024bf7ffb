#include "recording/WavWriter.h"

namespace obrelle {

WavWriter::~WavWriter()
{
    std::string ignored;
    close(ignored);
}

bool WavWriter::open(const std::string& path, int32_t sampleRate, int32_t bitDepth, std::string& error)
{
    std::string ignored;
    close(ignored);
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (bitDepth == 2 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_) {
        error = "Cannot create \"" + path + "\": " + sf_strerror(nullptr);
        return false;
    }
    return true;
}

void WavWriter::keepHeaderUpdated()
{
    if (file_)
        sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
}

int64_t WavWriter::write(const int16_t* frames, int64_t count)
{
    return file_ ? sf_writef_short(file_, frames, count) : 0;
}

int64_t WavWriter::write(const int32_t* frames, int64_t count)
{
    return file_ ? sf_writef_int(file_, frames, count) : 0;
}

std::string WavWriter::lastError() const
{
    return file_ ? sf_strerror(file_) : sf_strerror(nullptr);
}

bool WavWriter::close(std::string& error)
{
    if (!file_)
        return true;
    const int result = sf_close(file_);
    file_ = nullptr;
    if (result != 0) {
        error = sf_error_number(result);
        return false;
    }
    return true;
}

} // namespace obrelle
