// Real-time safety of the LV2 module's audio-thread calls (run, connect_port,
// activate, deactivate), checked from the outside: this program defines the
// malloc family and the pthread locking and waiting functions, so every such
// call the module makes binds to these definitions and is counted while a
// watched call runs. The module carries its own C++ runtime, whose operator
// new and delete allocate through malloc and free, so they are seen too.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "lv2_host.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* ptr);
}

namespace {

thread_local bool watching = false;
std::atomic<long> forbiddenCalls{0};

inline void note() {
    if (watching) {
        forbiddenCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

template <typename F>
F next(std::atomic<F>& slot, const char* name) {
    F f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}

#define COUNT_AND_FORWARD(type, name, ...)    \
    note();                                   \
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
    note();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* ptr, std::size_t size) {
    note();
    return __libc_realloc(ptr, size);
}
void free(void* ptr) {
    note();
    __libc_free(ptr);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m) { COUNT_AND_FORWARD(MutexFn, pthread_mutex_lock, m); }
int pthread_mutex_trylock(pthread_mutex_t* m) { COUNT_AND_FORWARD(MutexFn, pthread_mutex_trylock, m); }
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
    COUNT_AND_FORWARD(MutexTimedFn, pthread_mutex_timedlock, m, t);
}
int pthread_mutex_unlock(pthread_mutex_t* m) { COUNT_AND_FORWARD(MutexFn, pthread_mutex_unlock, m); }
int pthread_rwlock_rdlock(pthread_rwlock_t* l) { COUNT_AND_FORWARD(RwFn, pthread_rwlock_rdlock, l); }
int pthread_rwlock_wrlock(pthread_rwlock_t* l) { COUNT_AND_FORWARD(RwFn, pthread_rwlock_wrlock, l); }
int pthread_rwlock_unlock(pthread_rwlock_t* l) { COUNT_AND_FORWARD(RwFn, pthread_rwlock_unlock, l); }
int pthread_spin_lock(pthread_spinlock_t* l) { COUNT_AND_FORWARD(SpinFn, pthread_spin_lock, l); }
int pthread_spin_trylock(pthread_spinlock_t* l) { COUNT_AND_FORWARD(SpinFn, pthread_spin_trylock, l); }
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) { COUNT_AND_FORWARD(CondWaitFn, pthread_cond_wait, c, m); }
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
    COUNT_AND_FORWARD(CondTimedFn, pthread_cond_timedwait, c, m, t);
}
int sem_wait(sem_t* s) { COUNT_AND_FORWARD(SemFn, sem_wait, s); }
int sem_trywait(sem_t* s) { COUNT_AND_FORWARD(SemFn, sem_trywait, s); }

}  // extern "C"

namespace brimtone::lv2test {
namespace {

template <typename F>
long countedCalls(F&& f) {
    forbiddenCalls = 0;
    watching = true;
    f();
    watching = false;
    return forbiddenCalls.load();
}

// Bound lazily, as many hosts load plug-ins, so that no first-call binding
// is done ahead of the counted calls.
const Lv2Module& module() {
    static const Lv2Module m(RTLD_LAZY | RTLD_LOCAL);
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
        for (const std::uint32_t n : sizes) {
            ++variant;
            std::vector<float> inL = signal(n, variant), inR = signal(n, variant + 1), outL(n), outR(n);
            const long calls = countedCalls([&] {
                d.connect_port(h, kDryWet, &control);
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
        }
        d.cleanup(h);
    }
}

}  // namespace
}  // namespace brimtone::lv2test
