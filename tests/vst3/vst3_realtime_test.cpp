// Real-time safety of the VST3 module's process call, checked from the
// outside with the host kit's allocation and lock watch (hostkit/alloc_watch.h):
// with parameter changes and flushes, in both precisions and in place, no
// allocation and no lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "hostkit/alloc_watch.h"
#include "hostkit/signals.h"
#include "hostkit/vst3_host.h"

namespace brimtone::test {
namespace {

using namespace hostkit::vst3host;
using hostkit::sineWithSpecials;
namespace watch = hostkit::watch;

TEST(RealTimeVst3, ProcessingNeitherAllocatesNorLocks) {
    Module module(BRIMTONE_VST3_PATH);
    ASSERT_NE(module.factory, nullptr) << module.library.error();
    const std::int32_t sizes[] = {0, -1, 1, 2, 7, 13, 64, 127, 256, 1000, 1024, 4097, 16384};
    const double dryWets[] = {0.0, 0.5, 1.0, 0.3, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN()};
    int variant = 0;
    for (const double dryWet : dryWets) {
        Instance instance(module);
        ASSERT_TRUE(instance.ready());
        ASSERT_TRUE(instance.start(kSample64, 1024));
        ParamChanges changes;
        for (const std::int32_t n : sizes) {
            ++variant;
            const std::size_t len = static_cast<std::size_t>(n > 0 ? n : 0);
            const std::vector<double> left = sineWithSpecials(n > 0 ? n : 0, variant);
            const std::vector<double> right = sineWithSpecials(n > 0 ? n : 0, variant + 1);
            std::vector<float> fl(left.begin(), left.end()), fr(right.begin(), right.end());
            std::vector<float> fol(len), forr(len);
            std::vector<double> dl = left, dr = right, dol(len), dor(len);
            float* fin[2] = {fl.data(), fr.data()};
            float* fout[2] = {fol.data(), forr.data()};
            double* din[2] = {dl.data(), dr.data()};
            double* dout[2] = {dol.data(), dor.data()};
            changes.clear();
            changes.add(0, 0, 0.25);
            changes.add(0, n > 1 ? n - 1 : 0, dryWet);

            const std::uint64_t calls = watch::watched([&] {
                processBlock<float>(instance.processor, fin, fout, n, &changes);
                processBlock<double>(instance.processor, din, dout, n, &changes);
                processBlock<float>(instance.processor, fin, fin, n, nullptr);
                processBlock<double>(instance.processor, din, din, n, nullptr);
                processBlock<double>(instance.processor, nullptr, nullptr, n, &changes);  // a flush
            }).calls;
            EXPECT_EQ(calls, 0u) << "first: " << watch::callName(watch::counts().firstCall) << ", n = " << n
                                 << ", Dry/Wet = " << dryWet;
        }
    }
}

}  // namespace
}  // namespace brimtone::test
