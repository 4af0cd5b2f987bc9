// Real-time safety of the VST 2.4 audio entry points, checked from the
// outside: this program links the host kit's allocation and lock watch
// (hostkit/alloc_watch.h), which replaces the malloc family, operator
// new/delete and the pthread locking functions. The dynamic linker binds the
// plug-in library's calls to these definitions (the program's symbols come
// first), so every call the plug-in makes while processing is counted.
// Processing must make none.
//
// The same watch can make a chosen allocation fail, which checks that
// creating an instance and saving its state survive memory running out.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hostkit/alloc_watch.h"
#include "hostkit/signals.h"
#include "hostkit/vst2_host.h"

namespace brimtone::test {
namespace {

using hostkit::StereoTestBlock;
using hostkit::vst2host::dispatch;
using hostkit::vst2host::Library;
namespace watch = hostkit::watch;

// Runs f inside an audio call and answers the number of calls it made there.
template <typename F>
long countedCalls(F&& f) {
    return static_cast<long>(watch::watched(f).calls);
}

long firstCall() { return watch::counts().firstCall; }

class RealTimeTest : public ::testing::Test {
protected:
    // Loaded lazily, as many hosts do, so that no first-call binding is done
    // ahead of the counted calls.
    static Library& library() {
        static Library lib(BRIMTONE_PLUGIN_PATH, hostkit::Binding::kLazy);
        return lib;
    }
};

// The counting reaches into the plug-in library: saving the state allocates
// a block there (and frees the one before), which must be seen.
TEST_F(RealTimeTest, CountingSeesTheLibrarysOwnAllocations) {
    ASSERT_TRUE(library().loaded()) << library().error();
    AEffect* e = library().create();
    ASSERT_NE(e, nullptr);
    void* data = nullptr;
    EXPECT_GE(countedCalls([&] { dispatch(e, effGetChunk, 0, 0, &data); }), 1);
    EXPECT_GE(countedCalls([&] { dispatch(e, effGetChunk, 0, 0, &data); }), 2);  // free and calloc
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    EXPECT_EQ(countedCalls([&] {
                  pthread_mutex_lock(&mutex);
                  pthread_mutex_unlock(&mutex);
              }),
              2);
    EXPECT_EQ(dispatch(e, effClose), 1);
}

TEST_F(RealTimeTest, ProcessingNeitherAllocatesNorLocks) {
    ASSERT_TRUE(library().loaded()) << library().error();
    const std::int32_t sizes[] = {0, -1, -4096, 1, 2, 6, 7, 12, 13, 64, 100, 127, 256, 1000, 1024, 4097, 16384};
    const float dryWets[] = {0.0f,  0.5f, 1.0f, 0.3f, -0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             1e-40f};
    int variant = 0;
    for (const float dryWet : dryWets) {
        // A fresh instance for every setting: its very first blocks count too.
        AEffect* e = library().create();
        ASSERT_NE(e, nullptr);
        e->setParameter(e, 0, dryWet);
        for (const std::int32_t n : sizes) {
            StereoTestBlock block(n, ++variant);
            float** fin = block.in32.pointers();
            float** fout = block.out32.pointers();
            double** din = block.in64.pointers();
            double** dout = block.out64.pointers();

            const long calls = countedCalls([&] {
                e->processReplacing(e, fin, fout, n);
                e->processDoubleReplacing(e, din, dout, n);
                e->processReplacing(e, fin, fin, n);  // in place
                e->processDoubleReplacing(e, din, din, n);
            });
            EXPECT_EQ(calls, 0) << "first: " << watch::callName(firstCall()) << ", n = " << n
                                << ", Dry/Wet = " << dryWet;
        }
        EXPECT_EQ(dispatch(e, effClose), 1);
    }
}

// Memory running out while the host creates an instance: whichever
// allocation fails, the entry point answers null or a working instance, and
// after a null answer nothing the attempt allocated is left behind.
class MemoryFailure : public RealTimeTest {};

TEST_F(MemoryFailure, CreationSurvivesEveryFailedAllocation) {
    ASSERT_TRUE(library().loaded()) << library().error();
    // One instance first, so that this thread's share of the library's
    // thread-local data exists before allocations start to fail.
    AEffect* warm = library().create();
    ASSERT_NE(warm, nullptr);
    EXPECT_EQ(dispatch(warm, effClose), 1);

    long failedCreations = 0;
    for (long k = 0; k < 1000; ++k) {
        watch::FailureInjection injection;
        injection.start(k);
        AEffect* e = library().create();
        injection.stop();
        const bool failureReached = injection.reached();
        if (e == nullptr) {
            ++failedCreations;
            EXPECT_EQ(injection.outstanding(), 0) << "blocks left behind when allocation " << k << " failed";
            continue;
        }
        // A working instance: it answers and closes normally, leaving nothing.
        injection.start(-1);
        e->setParameter(e, 0, 0.5f);
        const float value = e->getParameter(e, 0);
        const VstIntPtr closed = dispatch(e, effClose);
        injection.stop();
        EXPECT_EQ(value, 0.5f);
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(injection.outstanding(), 0) << "after allocation " << k << " failed";
        if (!failureReached) {
            break;  // creation needs fewer allocations than k: every one has been tried
        }
    }
    // The instance, its three capability strings and their set nodes.
    EXPECT_GE(failedCreations, 4);
}

// A save that cannot get its block answers 0 and hands out no pointer; the
// next save works again.
TEST_F(MemoryFailure, SaveWithoutMemoryAnswersNothing) {
    ASSERT_TRUE(library().loaded()) << library().error();
    AEffect* e = library().create();
    ASSERT_NE(e, nullptr);
    e->setParameter(e, 0, 0.25f);
    void* data = nullptr;
    ASSERT_EQ(dispatch(e, effGetChunk, 0, 0, &data), 4);

    void* failed = &data;  // anything but null, to see it replaced
    watch::FailureInjection injection;
    injection.start(0);
    const VstIntPtr answer = dispatch(e, effGetChunk, 0, 0, &failed);
    injection.stop();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(failed, nullptr);

    ASSERT_EQ(dispatch(e, effGetChunk, 0, 0, &data), 4);
    float value = 0.0f;
    std::memcpy(&value, data, sizeof value);
    EXPECT_EQ(value, 0.25f);
    EXPECT_EQ(dispatch(e, effClose), 1);
}

}  // namespace
}  // namespace brimtone::test
