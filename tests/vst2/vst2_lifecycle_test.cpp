// Long-running host behaviour: frequent saves, many instances opened and
// closed, the library loaded and unloaded again and again. Nothing may pile
// up. The same executable runs under valgrind's memcheck, which must find no
// byte definitely or indirectly lost.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hostkit/vst2_host.h"

namespace brimtone::test {
namespace {

using hostkit::vst2host::dispatch;
using hostkit::vst2host::Library;

// Bytes currently handed out by the C library's allocator.
std::int64_t heapInUse() {
    return static_cast<std::int64_t>(mallinfo2().uordblks);
}

float chunkValue(AEffect* e, VstInt32 isPreset) {
    void* data = nullptr;
    EXPECT_EQ(dispatch(e, effGetChunk, isPreset, 0, &data), 4);
    float value = -1.0f;
    if (data != nullptr) {
        std::memcpy(&value, data, sizeof value);
    }
    return value;
}

void processBothPrecisions(AEffect* e, std::int32_t n) {
    std::vector<float> fl(static_cast<std::size_t>(n), 0.25f), fr(static_cast<std::size_t>(n), -0.5f);
    std::vector<double> dl(static_cast<std::size_t>(n), 0.125), dr(static_cast<std::size_t>(n), 0.0);
    float* fio[2] = {fl.data(), fr.data()};
    double* dio[2] = {dl.data(), dr.data()};
    e->processReplacing(e, fio, fio, n);
    e->processDoubleReplacing(e, dio, dio, n);
}

// Each test loads the library itself, so that the last test can unload it.
TEST(Lifecycle, HundredThousandSavesKeepOneBlock) {
    Library library(BRIMTONE_PLUGIN_PATH);
    ASSERT_TRUE(library.loaded()) << library.error();
    AEffect* e = library.create();
    ASSERT_NE(e, nullptr);
    chunkValue(e, 0);
    const std::int64_t before = heapInUse();
    for (int i = 0; i < 100000; ++i) {
        const float value = static_cast<float>(i % 1001) / 1000.0f;
        e->setParameter(e, 0, value);
        const float saved = chunkValue(e, i & 1);
        if (saved != value) {
            FAIL() << "save " << i << " holds " << saved << " instead of " << value;
        }
    }
    // Each save frees the block before; a block per save would be 100000
    // allocations still in use here.
    EXPECT_LT(heapInUse() - before, 4096);
    EXPECT_EQ(dispatch(e, effClose), 1);
}

TEST(Lifecycle, ManyInstancesOpenedAndClosed) {
    Library library(BRIMTONE_PLUGIN_PATH);
    ASSERT_TRUE(library.loaded()) << library.error();
    char name[] = "a program name longer than twenty-four bytes";
    auto cycle = [&](int i) {
        AEffect* e = library.create();
        ASSERT_NE(e, nullptr);
        dispatch(e, effOpen);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch(e, effSetBlockSize, 0, 256);
        dispatch(e, effMainsChanged, 0, 1);
        e->setParameter(e, 0, static_cast<float>(i % 5) / 4.0f);
        dispatch(e, effSetProgramName, 0, 0, name);
        processBothPrecisions(e, 1 + i % 300);
        // Every other instance is closed with a saved block still out.
        if (i % 2 == 0) {
            EXPECT_EQ(chunkValue(e, 0), static_cast<float>(i % 5) / 4.0f);
        }
        dispatch(e, effMainsChanged, 0, 0);
        EXPECT_EQ(dispatch(e, effClose), 1);
    };
    // One round of every block length first: the allocator's per-thread
    // caches keep freed blocks of each size, and count them as in use.
    for (int i = 0; i < 300; ++i) {
        cycle(i);
    }
    const std::int64_t before = heapInUse();
    for (int i = 300; i < 3300; ++i) {
        cycle(i);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    EXPECT_LT(heapInUse() - before, 4096);
}

TEST(Lifecycle, LibraryLoadedAndUnloadedAgain) {
    auto cycle = [] {
        Library lib(BRIMTONE_PLUGIN_PATH);
        ASSERT_TRUE(lib.loaded()) << lib.error();
        AEffect* e = lib.create();
        ASSERT_NE(e, nullptr);
        chunkValue(e, 0);
        EXPECT_EQ(dispatch(e, effClose), 1);
    };
    cycle();
    // The measurement below means something only if dlclose really unloads.
    ASSERT_EQ(dlopen(BRIMTONE_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
    const std::int64_t before = heapInUse();
    for (int i = 0; i < 40; ++i) {
        cycle();
    }
    // The library's private C++ runtime allocates about 70 KiB at load time;
    // it must be given back at unload, or this grows by that much per cycle.
    EXPECT_LT(heapInUse() - before, 16384);
}

}  // namespace
}  // namespace brimtone::test
