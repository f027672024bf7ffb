// Fresh copies of the sound library, as taken after a JACK server went away
// under the one in use: each works on its own, and when the process has no
// room left for another the copy in use stays.
#include "engine/stream/PortAudioLibrary.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace obrelle {
namespace {

TEST(PortAudioLibrary, FreshCopiesWorkUntilThereIsNoRoomThenTheLastOneStays)
{
    if (!kFreshCopies) {
        EXPECT_FALSE(renewPortAudio());
        EXPECT_EQ(portAudio().initialize(), paNoError) << "the copy in use no longer works";
        portAudio().terminate();
        return;
    }
    int renewed = 0;
    while (renewed < 64 && renewPortAudio()) {
        ++renewed;
        const PortAudioLibrary& library = portAudio();
        ASSERT_EQ(library.initialize(), paNoError) << "copy " << renewed;
        EXPECT_GE(library.getDeviceCount(), 0);
        EXPECT_STREQ(library.getErrorText(paDeviceUnavailable), "Device unavailable");
        EXPECT_EQ(library.terminate(), paNoError);
    }
    // glibc has sixteen namespaces, the program's own among them, and each
    // copy's libraries take static TLS room the process has only so much of.
    std::printf("fresh copies of the sound library: %d\n", renewed);
    EXPECT_GE(renewed, 8);
    EXPECT_LT(renewed, 64) << "copies never ran out: they cannot all be fresh";
    EXPECT_EQ(portAudio().initialize(), paNoError) << "the last copy no longer works";
    portAudio().terminate();
}

} // namespace
} // namespace obrelle
