// "Dry/Wet" written by the host from another thread while audio runs. Built
// with ThreadSanitizer (the tsan preset) this must report no data race; in
// every build the audio must stay within the range the values written allow.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "hostkit/vst2_host.h"

namespace brimtone::test {
namespace {

using hostkit::vst2host::dispatch;
using hostkit::vst2host::Library;

TEST(ConcurrentDryWet, WrittenWhileBlocksAreProcessed) {
    Library library(BRIMTONE_PLUGIN_PATH);
    ASSERT_TRUE(library.loaded()) << library.error();
    AEffect* e = library.create();
    ASSERT_NE(e, nullptr);

    std::atomic<bool> audioRunning{true};
    std::atomic<long> writes{0};
    // The host's user-interface or automation thread: sweeps "Dry/Wet" over
    // 0 to 1 and reads it back, as fast as it can, until the audio stops.
    std::thread writer([&] {
        long i = 0;
        while (audioRunning.load(std::memory_order_acquire)) {
            const float value = static_cast<float>(i % 257) / 256.0f;
            e->setParameter(e, 0, value);
            const float back = e->getParameter(e, 0);
            if (!(back >= 0.0f && back <= 1.0f)) {
                ADD_FAILURE() << "read back " << back;
            }
            ++i;
            writes.store(i, std::memory_order_relaxed);
        }
    });

    // The audio thread. Each block is rendered with one value in 0 to 1, so
    // with input within +-1 no output can leave +-1 or be NaN.
    std::vector<float> fl(512), fr(512), fol(512), forr(512);
    std::vector<double> dl(512), dr(512), dol(512), dor(512);
    long badSamples = 0;
    for (int block = 0; block < 4000 || writes.load(std::memory_order_relaxed) < 1000; ++block) {
        const auto n = static_cast<std::int32_t>(1 + (block * 37) % 512);
        for (std::int32_t k = 0; k < n; ++k) {
            const double x = 0.9 * std::sin(0.01 * (block * 512 + k));
            const auto i = static_cast<std::size_t>(k);
            fl[i] = static_cast<float>(x);
            fr[i] = static_cast<float>(-x * 0.5);
            dl[i] = x * 0.25;
            dr[i] = -x;
        }
        float* fin[2] = {fl.data(), fr.data()};
        float* fout[2] = {fol.data(), forr.data()};
        double* din[2] = {dl.data(), dr.data()};
        double* dout[2] = {dol.data(), dor.data()};
        e->processReplacing(e, fin, fout, n);
        e->processDoubleReplacing(e, din, dout, n);
        for (std::int32_t k = 0; k < n; ++k) {
            const auto i = static_cast<std::size_t>(k);
            for (const double y : {static_cast<double>(fol[i]), static_cast<double>(forr[i]), dol[i], dor[i]}) {
                if (!(std::fabs(y) <= 1.0 + 1e-12)) {
                    ++badSamples;
                }
            }
        }
        if (block > 1000000) {
            break;  // the writer never got to run; the check below reports it
        }
    }
    audioRunning.store(false, std::memory_order_release);
    writer.join();

    EXPECT_GE(writes.load(), 1000);
    EXPECT_EQ(badSamples, 0);
    EXPECT_EQ(dispatch(e, effClose), 1);
}

}  // namespace
}  // namespace brimtone::test
