// Real-time safety of the VST3 module's process call, checked from the
// outside with the host kit's allocation and lock watch (hostkit/alloc_watch.h):
// with parameter changes and flushes, in both precisions and in place, with
// and without output parameter changes (where the gain meter is reported),
// no allocation and no lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "hostkit/alloc_watch.h"
#include "hostkit/signals.h"
#include "hostkit/vst3_host.h"

namespace brimtone::test {
namespace {

using namespace hostkit::vst3host;
using hostkit::StereoTestBlock;
namespace watch = hostkit::watch;

// Brimtone's module and Brimtone Steady's, each in the precision it was
// set up for (a block in the other one is refused unread).
TEST(RealTimeVst3, ProcessingNeitherAllocatesNorLocks) {
    for (const char* path : {BRIMTONE_VST3_PATH, BRIMTONE_STEADY_VST3_PATH}) {
        Module module(path);
        ASSERT_NE(module.factory, nullptr) << module.library.error();
        const std::int32_t sizes[] = {0, -1, 1, 2, 7, 13, 64, 127, 256, 1000, 1024, 4097, 16384};
        const double dryWets[] = {0.0, 0.5, 1.0, 0.3, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN()};
        int variant = 0;
        for (const int32 sampleSize : {kSample32, kSample64}) {
            for (const double dryWet : dryWets) {
                Instance instance(module);
                ASSERT_TRUE(instance.ready());
                ASSERT_TRUE(instance.start(sampleSize, 1024, 48000.0));
                ParamChanges changes;
                ParamChanges outputChanges;
                for (const std::int32_t n : sizes) {
                    StereoTestBlock block(n, ++variant);
                    float** fin = block.in32.pointers();
                    float** fout = block.out32.pointers();
                    double** din = block.in64.pointers();
                    double** dout = block.out64.pointers();
                    changes.clear();
                    changes.add(0, 0, 0.25);
                    changes.add(0, n > 1 ? n - 1 : 0, dryWet);
                    outputChanges.clear();

                    const std::uint64_t calls = watch::watched([&] {
                        if (sampleSize == kSample32) {
                            processBlock<float>(instance.processor, fin, fout, n, &changes, nullptr, &outputChanges);
                            processBlock<float>(instance.processor, fin, fin, n, nullptr);
                            processBlock<float>(instance.processor, nullptr, nullptr, n, &changes);  // a flush
                        } else {
                            processBlock<double>(instance.processor, din, dout, n, &changes, nullptr, &outputChanges);
                            processBlock<double>(instance.processor, din, din, n, nullptr);
                            processBlock<double>(instance.processor, nullptr, nullptr, n, &changes);
                        }
                        processBlock<double>(instance.processor, din, dout, n, &changes);  // refused or not
                        instance.processor->setProcessing(0);
                        instance.processor->setProcessing(1);  // starts over
                    }).calls;
                    // The meter was reported: one point at the block's last frame.
                    if (n > 0) {
                        const std::optional<ParamPoint> point = lastPoint(outputChanges, 1);
                        ASSERT_TRUE(point.has_value()) << path << ", n = " << n;
                        EXPECT_EQ(point->offset, n - 1);
                    }
                    EXPECT_EQ(calls, 0u) << path << ": first: " << watch::callName(watch::counts().firstCall)
                                         << ", n = " << n << ", Dry/Wet = " << dryWet;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brimtone::test
