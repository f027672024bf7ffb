// libFuzzer target: arbitrary bytes as a sound file, read the way the loader
// reads files, in both sample widths. Nothing may crash or read out of bounds.
#include "source/SoundReader.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    for (const int32_t bitDepth : {2, 3}) {
        obrelle::SourceSound sound;
        std::string error;
        if (obrelle::readSoundMemory(data, size, bitDepth, sound, error)) {
            // Every frame the buffer claims must be there to read.
            const auto* bytes = bitDepth == 2 ? reinterpret_cast<const volatile unsigned char*>(sound.samples16.get())
                                              : reinterpret_cast<const volatile unsigned char*>(sound.samples32.get());
            const std::size_t width = bitDepth == 2 ? 2 : 4;
            (void)bytes[static_cast<std::size_t>(sound.frames) * 2 * width - 1];
        } else if (error.empty()) {
            __builtin_trap();  // a failure must say why
        }
    }
    return 0;
}
