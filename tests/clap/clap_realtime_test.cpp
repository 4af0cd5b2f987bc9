// Real-time safety of the CLAP module's audio-thread calls, checked from the
// outside with the host kit's allocation and lock watch (hostkit/alloc_watch.h):
// every call the module makes into the C library's allocator or the pthread
// locking functions while a watched call runs is counted, and there must be
// none.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "clap_test_host.h"
#include "hostkit/alloc_watch.h"
#include "hostkit/signals.h"

namespace brimtone::test {
namespace {

using hostkit::StereoTestBlock;
namespace watch = hostkit::watch;

class RealTimeTest : public ::testing::Test {};

// The CLAP process call, with its parameter events, and the calls a host may
// make on the audio thread (flush, reset), in both precisions, for Brimtone
// and Brimtone Steady.
TEST_F(RealTimeTest, ClapProcessingNeitherAllocatesNorLocks) {
    ClapModule module(BRIMTONE_CLAP_PATH);
    ASSERT_NE(module.factory, nullptr) << module.error();
    for (const char* id : {kClapPluginId, "com.marrowlynx.brimtone-steady"}) {
        const std::uint32_t sizes[] = {0, 1, 2, 7, 13, 64, 100, 256, 1000, 4097, 16384};
        const double dryWets[] = {0.0, 0.5, 1.0, 0.3, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity()};
        int variant = 0;
        for (const double dryWet : dryWets) {
            hostkit::claphost::Instance p(module, testHost(), id);
            ASSERT_NE(p.plugin, nullptr);
            // Activated for at most 256 frames: the longer blocks count too.
            ASSERT_TRUE(p.plugin->activate(p.plugin, 48000.0, 1, 256));
            ASSERT_TRUE(p.plugin->startProcessing(p.plugin));
            EventList events;
            events.addParamValue(0, 0.25);
            events.addParamValue(5, 0.5);
            events.addParamValue(0, dryWet, 1);
            for (const std::uint32_t n : sizes) {
                StereoTestBlock block(static_cast<std::int32_t>(n), ++variant);
                float** f = block.in32.pointers();
                float** fo = block.out32.pointers();
                double** d = block.in64.pointers();
                double** dout = block.out64.pointers();
                const std::uint64_t calls = watch::watched([&] {
                    processBlock(p.plugin, f[0], f[1], fo[0], fo[1], n, events.get());
                    processBlock(p.plugin, d[0], d[1], dout[0], dout[1], n, events.get());
                    processBlock(p.plugin, f[0], f[1], f[0], f[1], n, nullptr);
                    processBlock(p.plugin, d[0], d[1], d[0], d[1], n, events.get());
                    p.params->flush(p.plugin, events.get(), nullptr);
                    p.plugin->reset(p.plugin);
                }).calls;
                EXPECT_EQ(calls, 0u) << id << ": first: " << watch::callName(watch::counts().firstCall) << ", n = " << n
                                     << ", Dry/Wet = " << dryWet;
            }
            p.plugin->stopProcessing(p.plugin);
            p.plugin->deactivate(p.plugin);
        }
    }
}

}  // namespace
}  // namespace brimtone::test
