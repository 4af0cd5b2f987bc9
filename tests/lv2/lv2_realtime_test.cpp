// Real-time safety of the LV2 module's audio-thread calls (run, connect_port,
// activate, deactivate), checked from the outside: this program links the
// host kit's allocation and lock watch (hostkit/alloc_watch.h), which defines
// the malloc family and the pthread locking and waiting functions, so every
// such call the module makes binds to these definitions and is counted while
// a watched call runs. The module carries its own C++ runtime, whose operator
// new and delete allocate through malloc and free, so they are seen too.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "hostkit/alloc_watch.h"
#include "lv2_host.h"

namespace brimtone::test {
namespace {

namespace watch = hostkit::watch;

template <typename F>
long countedCalls(F&& f) {
    return static_cast<long>(watch::watched(f).calls);
}

// Bound lazily, as many hosts load plug-ins, so that no first-call binding
// is done ahead of the counted calls.
const Lv2Module& module() {
    static const Lv2Module m(hostkit::Binding::kLazy);
    return m;
}

// The counting reaches into the module: making and removing an instance
// allocate and free there, and a lock taken here is seen too.
TEST(Lv2RealTime, CountingSeesTheModulesOwnAllocations) {
    ASSERT_TRUE(module().loaded()) << module().error();
    LV2_Handle h = nullptr;
    EXPECT_GE(countedCalls([&] { h = module().instantiate(); }), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_GE(countedCalls([&] { module().plugin().cleanup(h); }), 1);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    EXPECT_EQ(countedCalls([&] {
                  pthread_mutex_lock(&mutex);
                  pthread_mutex_unlock(&mutex);
              }),
              2);
}

std::vector<float> signal(std::size_t n, int variant) {
    const float specials[] = {0.0f, -0.0f, 1e-30f, 1e-40f, 0.5f, -1.0f, 3.5f, -1e10f,
                              std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> x(n);
    for (std::size_t k = 0; k < n; ++k) {
        x[k] = static_cast<float>(0.8 * std::sin(0.05 * static_cast<double>(k) + variant));
        if ((k * 7 + static_cast<std::size_t>(variant)) % 13 == 0) {
            x[k] = specials[(k + static_cast<std::size_t>(variant)) % std::size(specials)];
        }
        if (variant % 4 == 3) {
            x[k] = 0.0f;  // an all-silent block: every sample is substituted
        }
    }
    return x;
}

// Everything a host calls on its audio thread, on a fresh instance for each
// "Dry/Wet" value (its very first blocks count too), for blocks of many
// lengths, separate and in place, and with ports missing.
TEST(Lv2RealTime, AudioThreadCallsNeitherAllocateNorLock) {
    ASSERT_TRUE(module().loaded()) << module().error();
    const LV2_Descriptor& d = module().plugin();
    const std::uint32_t sizes[] = {0, 1, 2, 6, 7, 12, 13, 64, 100, 127, 256, 1000, 1024, 4097, 16384};
    const float dryWets[] = {0.0f, 0.5f, 1.0f, 0.3f, -0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), 1e-40f};
    int variant = 0;
    for (const float dryWet : dryWets) {
        LV2_Handle h = module().instantiate();
        ASSERT_NE(h, nullptr);
        float control = dryWet;
        float gain = 1000.0f;  // the gain meter's port (5), written by every run
        for (const std::uint32_t n : sizes) {
            ++variant;
            std::vector<float> inL = signal(n, variant), inR = signal(n, variant + 1), outL(n), outR(n);
            const long calls = countedCalls([&] {
                d.connect_port(h, kDryWet, &control);
                d.connect_port(h, kDryWet + 1, &gain);
                d.connect_port(h, kInLeft, inL.data());
                d.connect_port(h, kInRight, inR.data());
                d.connect_port(h, kOutLeft, outL.data());
                d.connect_port(h, kOutRight, outR.data());
                d.activate(h);
                d.run(h, n);
                d.connect_port(h, kOutLeft, inL.data());  // in place
                d.connect_port(h, kOutRight, inR.data());
                d.run(h, n);
                d.connect_port(h, kInRight, nullptr);  // a port missing
                d.run(h, n);
                d.connect_port(h, kDryWet, nullptr);
                d.run(h, n);
                d.deactivate(h);
            });
            EXPECT_EQ(calls, 0) << "n = " << n << ", Dry/Wet = " << dryWet;
            EXPECT_TRUE(gain >= -96.0f && gain <= 96.0f) << gain;
        }
        d.cleanup(h);
    }
}

}  // namespace
}  // namespace brimtone::test
