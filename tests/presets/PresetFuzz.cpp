// libFuzzer target: any bytes as presets.dat must read without fault and survive a save.
#include "tests/presets/RoundTrip.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string problem = obrelle::testing::roundTripProblem(bytes);
    if (!problem.empty()) {
        std::fprintf(stderr, "preset round trip: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
