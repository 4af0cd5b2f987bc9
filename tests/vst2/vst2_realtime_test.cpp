// Real-time safety of the audio entry points, checked from the outside: this
// executable defines its own malloc family, operator new/delete and the
// pthread locking functions. The dynamic linker binds the plug-in library's
// calls to these definitions (the program's symbols come first), so every
// call the plug-in makes while processing is counted. Processing must make
// none.
//
// The same definitions can make a chosen allocation fail, which checks that
// creating an instance and saving its state survive memory running out.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "hardening_host.h"
#ifdef BRIMTONE_CLAP_PATH
#include "clap/clap_test_host.h"
#endif

// glibc's own allocator entry points, which the definitions below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* ptr);
}

namespace {

// Counting is switched on only on the thread inside a processing call.
thread_local bool watching = false;
std::atomic<long> forbiddenCalls{0};
std::atomic<long> firstForbidden{-1};

enum Call : int { kMalloc, kCalloc, kRealloc, kFree, kMemalign, kNew, kDelete, kLock, kUnlock, kWait };

const char* callName(long c) {
    static const char* const names[] = {"malloc",   "calloc",       "realloc",       "free",  "aligned allocation",
                                        "operator new", "operator delete", "lock",  "unlock", "wait"};
    return c >= 0 && c < 10 ? names[c] : "none";
}

inline void note(Call c) {
    if (watching) {
        long expected = -1;
        firstForbidden.compare_exchange_strong(expected, c);
        forbiddenCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

// Failure injection, also on the calling thread only: while `injecting`, the
// allocation numbered `allocationsUntilFailure` (from 0) fails, and blocks
// handed out minus blocks given back are counted in `outstanding`.
thread_local bool injecting = false;
thread_local long allocationsUntilFailure = -1;
thread_local long outstanding = 0;

inline bool injectFailure() {
    return injecting && allocationsUntilFailure-- == 0;
}

inline void* tracked(void* p) {
    if (injecting && p != nullptr) {
        ++outstanding;
    }
    return p;
}

// The next definition of a function this program replaces, looked up on
// first use. dlsym takes no lock through these functions, so it cannot recurse.
template <typename F>
F next(std::atomic<F>& slot, const char* name) {
    F f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}

#define FORWARD(type, name, ...)              \
    static std::atomic<type> slot{nullptr};   \
    return next(slot, #name)(__VA_ARGS__)

using MutexFn = int (*)(pthread_mutex_t*);
using MutexTimedFn = int (*)(pthread_mutex_t*, const timespec*);
using RwFn = int (*)(pthread_rwlock_t*);
using SpinFn = int (*)(pthread_spinlock_t*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using SemFn = int (*)(sem_t*);

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    note(kMalloc);
    return injectFailure() ? nullptr : tracked(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size) {
    note(kCalloc);
    return injectFailure() ? nullptr : tracked(__libc_calloc(count, size));
}
void* realloc(void* ptr, std::size_t size) {
    note(kRealloc);
    if (injectFailure()) {
        return nullptr;
    }
    void* p = __libc_realloc(ptr, size);
    if (injecting && ptr == nullptr && p != nullptr) {
        ++outstanding;
    }
    return p;
}
void free(void* ptr) {
    note(kFree);
    if (injecting && ptr != nullptr) {
        --outstanding;
    }
    __libc_free(ptr);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note(kMemalign);
    return injectFailure() ? nullptr : tracked(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note(kMemalign);
    return injectFailure() ? nullptr : tracked(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note(kMemalign);
    void* p = injectFailure() ? nullptr : tracked(__libc_memalign(alignment, size));
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    note(kLock);
    FORWARD(MutexFn, pthread_mutex_lock, m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    note(kLock);
    FORWARD(MutexFn, pthread_mutex_trylock, m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
    note(kLock);
    FORWARD(MutexTimedFn, pthread_mutex_timedlock, m, t);
}
int pthread_mutex_unlock(pthread_mutex_t* m) {
    note(kUnlock);
    FORWARD(MutexFn, pthread_mutex_unlock, m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    note(kLock);
    FORWARD(RwFn, pthread_rwlock_rdlock, l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    note(kLock);
    FORWARD(RwFn, pthread_rwlock_wrlock, l);
}
int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) {
    note(kLock);
    FORWARD(RwFn, pthread_rwlock_tryrdlock, l);
}
int pthread_rwlock_trywrlock(pthread_rwlock_t* l) {
    note(kLock);
    FORWARD(RwFn, pthread_rwlock_trywrlock, l);
}
int pthread_rwlock_unlock(pthread_rwlock_t* l) {
    note(kUnlock);
    FORWARD(RwFn, pthread_rwlock_unlock, l);
}
int pthread_spin_lock(pthread_spinlock_t* l) {
    note(kLock);
    FORWARD(SpinFn, pthread_spin_lock, l);
}
int pthread_spin_trylock(pthread_spinlock_t* l) {
    note(kLock);
    FORWARD(SpinFn, pthread_spin_trylock, l);
}
int pthread_spin_unlock(pthread_spinlock_t* l) {
    note(kUnlock);
    FORWARD(SpinFn, pthread_spin_unlock, l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    note(kWait);
    FORWARD(CondWaitFn, pthread_cond_wait, c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
    note(kWait);
    FORWARD(CondTimedFn, pthread_cond_timedwait, c, m, t);
}
int sem_wait(sem_t* s) {
    note(kWait);
    FORWARD(SemFn, sem_wait, s);
}
int sem_trywait(sem_t* s) {
    note(kWait);
    FORWARD(SemFn, sem_trywait, s);
}

}  // extern "C"

// Every replaceable form of operator new and delete.
namespace {
void* countedNew(std::size_t size) {
    note(kNew);
    void* p = injectFailure() ? nullptr : tracked(__libc_malloc(size == 0 ? 1 : size));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* countedAlignedNew(std::size_t size, std::align_val_t alignment) {
    note(kNew);
    void* p = injectFailure() ? nullptr
                              : tracked(__libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void countedDelete(void* p) noexcept {
    note(kDelete);
    if (injecting && p != nullptr) {
        --outstanding;
    }
    __libc_free(p);
}
}  // namespace

void* operator new(std::size_t size) { return countedNew(size); }
void* operator new[](std::size_t size) { return countedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedNew(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedNew(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) { return countedAlignedNew(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedAlignedNew(size, a); }
void operator delete(void* p) noexcept { countedDelete(p); }
void operator delete[](void* p) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedDelete(p); }

namespace brimtone::testing {
namespace {

// Runs f with counting switched on and answers the number of counted calls.
template <typename F>
long countedCalls(F&& f) {
    forbiddenCalls = 0;
    firstForbidden = -1;
    watching = true;
    f();
    watching = false;
    return forbiddenCalls.load();
}

class RealTimeTest : public ::testing::Test {
protected:
    // Loaded lazily, as many hosts do, so that no first-call binding is done
    // ahead of the counted calls.
    static LoadedPlugin& library() {
        static LoadedPlugin lib(RTLD_LAZY | RTLD_LOCAL);
        return lib;
    }
};

// The counting reaches into the plug-in library: saving the state allocates
// a block there (and frees the one before), which must be seen.
TEST_F(RealTimeTest, CountingSeesTheLibrarysOwnAllocations) {
    ASSERT_TRUE(library().loaded()) << dlerror();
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

std::vector<double> specialSamples() {
    const double inf = std::numeric_limits<double>::infinity();
    return {0.0,   -0.0, 1e-30, -1e-24, 1.17e-23, 1.2e-23, std::numeric_limits<double>::denorm_min(),
            0.5,   -1.0, 1.0,   3.5,    -1e10,   inf,     -inf,
            std::numeric_limits<double>::quiet_NaN(), 1e300, std::numeric_limits<float>::max()};
}

// A signal of length n: a sine with the special values scattered over it.
std::vector<double> signal(std::int32_t n, int variant) {
    const std::vector<double> special = specialSamples();
    std::vector<double> x(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) {
        const auto i = static_cast<std::size_t>(k);
        x[i] = 0.8 * std::sin(0.05 * k + variant);
        if ((k * 7 + variant) % 13 == 0) {
            x[i] = special[(i + static_cast<std::size_t>(variant)) % special.size()];
        }
        if (variant % 4 == 3) {
            x[i] = 0.0;  // an all-silent block: every sample is substituted
        }
    }
    return x;
}

TEST_F(RealTimeTest, ProcessingNeitherAllocatesNorLocks) {
    ASSERT_TRUE(library().loaded()) << dlerror();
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
            ++variant;
            const std::size_t len = static_cast<std::size_t>(n > 0 ? n : 0);
            const std::vector<double> left = signal(n > 0 ? n : 0, variant);
            const std::vector<double> right = signal(n > 0 ? n : 0, variant + 1);
            std::vector<float> fl(left.begin(), left.end()), fr(right.begin(), right.end());
            std::vector<float> fol(len), forr(len);
            std::vector<double> dl = left, dr = right, dol(len), dor(len);
            float* fin[2] = {fl.data(), fr.data()};
            float* fout[2] = {fol.data(), forr.data()};
            double* din[2] = {dl.data(), dr.data()};
            double* dout[2] = {dol.data(), dor.data()};

            const long calls = countedCalls([&] {
                e->processReplacing(e, fin, fout, n);
                e->processDoubleReplacing(e, din, dout, n);
                e->processReplacing(e, fin, fin, n);  // in place
                e->processDoubleReplacing(e, din, din, n);
            });
            EXPECT_EQ(calls, 0) << "first: " << callName(firstForbidden.load()) << ", n = " << n
                                << ", Dry/Wet = " << dryWet;
        }
        EXPECT_EQ(dispatch(e, effClose), 1);
    }
}

#ifdef BRIMTONE_CLAP_PATH
// The CLAP process call, with its parameter events, and the calls a host may
// make on the audio thread (flush, reset), in both precisions.
TEST_F(RealTimeTest, ClapProcessingNeitherAllocatesNorLocks) {
    using namespace brimtone::test;
    ClapModule module(BRIMTONE_CLAP_PATH);
    ASSERT_NE(module.factory, nullptr) << module.error();
    const std::uint32_t sizes[] = {0, 1, 2, 7, 13, 64, 100, 256, 1000, 4097, 16384};
    const double dryWets[] = {0.0, 0.5, 1.0, 0.3, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};
    int variant = 0;
    for (const double dryWet : dryWets) {
        ClapInstance p(module);
        ASSERT_NE(p.plugin, nullptr);
        // Activated for at most 256 frames: the longer blocks count too.
        ASSERT_TRUE(p.plugin->activate(p.plugin, 48000.0, 1, 256));
        ASSERT_TRUE(p.plugin->startProcessing(p.plugin));
        EventList events;
        events.addParamValue(0, 0.25);
        events.addParamValue(5, 0.5);
        events.addParamValue(0, dryWet, 1);
        for (const std::uint32_t n : sizes) {
            ++variant;
            const auto len = static_cast<std::int32_t>(n);
            const std::vector<double> left = signal(len, variant);
            const std::vector<double> right = signal(len, variant + 1);
            std::vector<float> fl(left.begin(), left.end()), fr(right.begin(), right.end()), fol(n), forr(n);
            std::vector<double> dl = left, dr = right, dol(n), dor(n);
            const long calls = countedCalls([&] {
                processBlock(p.plugin, fl.data(), fr.data(), fol.data(), forr.data(), n, events.get());
                processBlock(p.plugin, dl.data(), dr.data(), dol.data(), dor.data(), n, events.get());
                processBlock(p.plugin, fl.data(), fr.data(), fl.data(), fr.data(), n, nullptr);
                processBlock(p.plugin, dl.data(), dr.data(), dl.data(), dr.data(), n, events.get());
                p.params->flush(p.plugin, events.get(), nullptr);
                p.plugin->reset(p.plugin);
            });
            EXPECT_EQ(calls, 0) << "first: " << callName(firstForbidden.load()) << ", n = " << n
                                << ", Dry/Wet = " << dryWet;
        }
        p.plugin->stopProcessing(p.plugin);
        p.plugin->deactivate(p.plugin);
    }
}
#endif

// Memory running out while the host creates an instance: whichever
// allocation fails, the entry point answers null or a working instance, and
// after a null answer nothing the attempt allocated is left behind.
class MemoryFailure : public RealTimeTest {};

TEST_F(MemoryFailure, CreationSurvivesEveryFailedAllocation) {
    ASSERT_TRUE(library().loaded()) << dlerror();
    // One instance first, so that this thread's share of the library's
    // thread-local data exists before allocations start to fail.
    AEffect* warm = library().create();
    ASSERT_NE(warm, nullptr);
    EXPECT_EQ(dispatch(warm, effClose), 1);

    long failedCreations = 0;
    for (long k = 0; k < 1000; ++k) {
        outstanding = 0;
        allocationsUntilFailure = k;
        injecting = true;
        AEffect* e = library().create();
        injecting = false;
        const bool failureReached = allocationsUntilFailure < 0;
        allocationsUntilFailure = -1;
        if (e == nullptr) {
            ++failedCreations;
            EXPECT_EQ(outstanding, 0) << "blocks left behind when allocation " << k << " failed";
            continue;
        }
        // A working instance: it answers and closes normally, leaving nothing.
        injecting = true;
        e->setParameter(e, 0, 0.5f);
        const float value = e->getParameter(e, 0);
        const VstIntPtr closed = dispatch(e, effClose);
        injecting = false;
        EXPECT_EQ(value, 0.5f);
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(outstanding, 0) << "after allocation " << k << " failed";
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
    ASSERT_TRUE(library().loaded()) << dlerror();
    AEffect* e = library().create();
    ASSERT_NE(e, nullptr);
    e->setParameter(e, 0, 0.25f);
    void* data = nullptr;
    ASSERT_EQ(dispatch(e, effGetChunk, 0, 0, &data), 4);

    void* failed = &data;  // anything but null, to see it replaced
    allocationsUntilFailure = 0;
    injecting = true;
    const VstIntPtr answer = dispatch(e, effGetChunk, 0, 0, &failed);
    injecting = false;
    allocationsUntilFailure = -1;
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(failed, nullptr);

    ASSERT_EQ(dispatch(e, effGetChunk, 0, 0, &data), 4);
    float value = 0.0f;
    std::memcpy(&value, data, sizeof value);
    EXPECT_EQ(value, 0.25f);
    EXPECT_EQ(dispatch(e, effClose), 1);
}

}  // namespace
}  // namespace brimtone::testing

// The VST3 module's process call, with parameter changes and flushes, in
// both precisions and in place: no allocation, no lock.
#if defined(BRIMTONE_VST3_PATH)
#include "tests/vst3/vst3_host.h"

namespace brimtone::testing {
namespace {

TEST(RealTimeVst3, ProcessingNeitherAllocatesNorLocks) {
    using namespace brimtone::test::vst3host;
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
            const std::vector<double> left = signal(n > 0 ? n : 0, variant);
            const std::vector<double> right = signal(n > 0 ? n : 0, variant + 1);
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

            const long calls = countedCalls([&] {
                processBlock<float>(instance.processor, fin, fout, n, &changes);
                processBlock<double>(instance.processor, din, dout, n, &changes);
                processBlock<float>(instance.processor, fin, fin, n, nullptr);
                processBlock<double>(instance.processor, din, din, n, nullptr);
                processBlock<double>(instance.processor, nullptr, nullptr, n, &changes);  // a flush
            });
            EXPECT_EQ(calls, 0) << "first: " << callName(firstForbidden.load()) << ", n = " << n
                                << ", Dry/Wet = " << dryWet;
        }
    }
}

}  // namespace
}  // namespace brimtone::testing
#endif
