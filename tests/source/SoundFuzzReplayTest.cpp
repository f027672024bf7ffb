// Replays the sound fuzzer's seeds and any input it ever failed on through the
// reading code, so those cases stay fixed.
#include "source/SoundReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace obrelle {
namespace {

TEST(SoundFuzzReplay, EveryKeptInputReadsOrSaysWhy)
{
    std::size_t replayed = 0;
    for (const char* folder : {"sound-corpus", "sound-crashes"}) {
        const std::filesystem::path dir = std::filesystem::path(OBRELLE_FUZZ_DIR) / folder;
        if (!std::filesystem::exists(dir))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (const int32_t depth : {2, 3}) {
                SourceSound sound;
                std::string error;
                if (!readSoundMemory(bytes.data(), bytes.size(), depth, sound, error))
                    EXPECT_FALSE(error.empty()) << entry.path();
                else
                    EXPECT_GT(sound.frames, 0) << entry.path();
            }
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u) << "the seed corpus is missing";
}

} // namespace
} // namespace obrelle
