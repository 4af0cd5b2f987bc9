/*
 * Replaces the allocation, locking and waiting functions with wrappers that note the call, do
 * their bookkeeping and forward it. The allocation wrappers forward to the __libc_ names, the
 * pthread and semaphore ones to the next definition that dlsym finds. Process-wide atomics hold
 * the totals: the wrappers raise the call counts only while the calling thread is inside an audio
 * call, but move the live byte total on any thread at any time. Failure injection lives in
 * thread-local variables, so one thread's planned failure does not reach another.
 */
#include "hostkit/alloc_watch.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

// The C library's own allocator, under its exported internal names.
extern "C" {
// Called directly rather than looked up with dlsym, which may itself allocate and would then
// re-enter the malloc that is still being resolved.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

using brimtone::hostkit::insideAudioCall;
namespace watch = brimtone::hostkit::watch;

// Read once the audio call is over, or between calls.
std::atomic<std::uint64_t> gCalls{0};
// Starts at -1 because 0 is already a call, kMalloc.
std::atomic<long> gFirstCall{-1};
std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::uint64_t> gReleases{0};
// Left alone by resetCounts(), since a block handed out before a reset may be given back after it.
// Signed, so subtraction needs no care about order between threads.
std::atomic<std::int64_t> gLiveBytes{0};

// Failure injection, on the calling thread only.
thread_local bool tInjecting = false;
// Allocations still to succeed before the one that fails; negative when none is due.
thread_local long tUntilFailure = -1;
// Can go below zero: a block from before start() that is freed while injecting takes one off.
thread_local long tOutstanding = 0;

// Runs inside malloc itself, so nothing here may allocate or lock. The exchange stores the call
// only while gFirstCall still holds -1, so later calls leave the first in place; when it fails it
// overwrites `none`, which is therefore a fresh local each time.
inline void note(watch::Call call) noexcept {
    if (insideAudioCall()) {
        long none = -1;
        gFirstCall.compare_exchange_strong(none, call);
        gCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

// The countdown moves only while injecting, once per attempt. After start(2) the attempts see 2, 1
// and 0: the third fails and leaves -1, and those after it see negative values and succeed. Each
// start() thus injects one failure at most.
inline bool injectFailure() noexcept { return tInjecting && tUntilFailure-- == 0; }

// Asks the allocator for the block's real size, so no header or table of our own is needed, and a
// block adds and later takes off the same amount.
std::int64_t usableBytes(void* block) noexcept {
    return block != nullptr ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
}

// A block handed out.
void* handedOut(void* block) noexcept {
    // A failed allocation hands out nothing, so it changes no total; note() has already counted
    // the call.
    if (block == nullptr) {
        return nullptr;
    }
    if (tInjecting) {
        ++tOutstanding;
    }
    gLiveBytes.fetch_add(usableBytes(block), std::memory_order_relaxed);
    if (insideAudioCall()) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

// A block given back.
void givenBack(void* block) noexcept {
    // Freeing null is legal and gives nothing back.
    if (block == nullptr) {
        return;
    }
    if (tInjecting) {
        --tOutstanding;
    }
    gLiveBytes.fetch_sub(usableBytes(block), std::memory_order_relaxed);
    if (insideAudioCall()) {
        gReleases.fetch_add(1, std::memory_order_relaxed);
    }
}

bool isPowerOfTwo(std::size_t x) noexcept { return x != 0 && (x & (x - 1)) == 0; }

// The next definition of a function this program replaces, looked up on
// first use. dlsym takes no lock through these functions, so it cannot recurse.
template <typename F>
F next(std::atomic<F>& slot, const char* name) {
    // Two threads may both find the slot empty and look the name up; they store the same address,
    // so the race does no harm. A mutex here would lead back into the wrappers.
    F f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}

// Each wrapper gets a slot of its own. It is constant-initialised, so entering the function needs
// no initialisation guard, which could itself lock. The note comes before the forwarded call, so
// the call is counted whatever its result. The expansion ends in a return and has to be the
// wrapper's last statement.
#define BRIMTONE_COUNT_AND_FORWARD(call, type, name, ...) \
    note(call);                                           \
    static std::atomic<type> slot{nullptr};               \
    return next(slot, #name)(__VA_ARGS__)

using MutexFn = int (*)(pthread_mutex_t*);
using MutexTimedFn = int (*)(pthread_mutex_t*, const timespec*);
using RwFn = int (*)(pthread_rwlock_t*);
using SpinFn = int (*)(pthread_spinlock_t*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using SemFn = int (*)(sem_t*);

// Goes to __libc_malloc, not malloc, so that one new is not counted as a malloc too. A request for
// 0 bytes becomes 1, because operator new must give a non-null pointer even then. Injected and
// real failures both end in bad_alloc; if the runtime allocates the exception with malloc, an
// injected failure does not hit that as well, as the countdown has already passed zero.
void* countedNew(std::size_t size) {
    note(watch::kNew);
    void* p = injectFailure() ? nullptr : handedOut(__libc_malloc(size == 0 ? 1 : size));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* countedAlignedNew(std::size_t size, std::align_val_t alignment) {
    note(watch::kNew);
    // Blocks from memalign are released by the ordinary free, so countedDelete serves these as
    // well.
    void* p = injectFailure() ? nullptr
                              : handedOut(__libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void countedDelete(void* p) noexcept {
    note(watch::kDelete);
    // Must come before the free: the usable size can be read only while the block is still
    // allocated.
    givenBack(p);
    __libc_free(p);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    note(watch::kMalloc);
    return injectFailure() ? nullptr : handedOut(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
    note(watch::kCalloc);
    return injectFailure() ? nullptr : handedOut(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) {
    note(watch::kRealloc);
    // As with a real failure, the old block stays allocated, counted and owned by the caller.
    if (injectFailure()) {
        return nullptr;
    }
    // Read beforehand, because the block may no longer exist after the call.
    const std::int64_t before = usableBytes(block);
    void* moved = __libc_realloc(block, size);
    // A null result means the block was freed if size is 0, and otherwise that the resize failed
    // and the old block remains. Growing a block from 24 usable bytes to 40 takes off 24 and adds
    // 40, with one release and one allocation counted inside an audio call.
    if (block != nullptr && (moved != nullptr || size == 0)) {
        // The old block is gone; a block moved in place counts as given
        // back and handed out again.
        gLiveBytes.fetch_sub(before, std::memory_order_relaxed);
        if (insideAudioCall()) {
            gReleases.fetch_add(1, std::memory_order_relaxed);
        }
        if (moved != nullptr) {
            gLiveBytes.fetch_add(usableBytes(moved), std::memory_order_relaxed);
            if (insideAudioCall()) {
                gAllocations.fetch_add(1, std::memory_order_relaxed);
            }
        }
        return moved;
    }
    // Reached with a null block, where realloc acts as malloc, and after a failed resize, where
    // moved is null and handedOut() counts nothing.
    return handedOut(moved);
}

void free(void* block) {
    note(watch::kFree);
    givenBack(block);
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
    note(watch::kAlignedAllocation);
    return injectFailure() ? nullptr : handedOut(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note(watch::kAlignedAllocation);
    return injectFailure() ? nullptr : handedOut(__libc_memalign(alignment, size));
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    note(watch::kAlignedAllocation);
    // Checked before injectFailure(), so that an invalid request does not use up an allocation
    // number. With 8-byte pointers, 16 passes, 4 fails the second test and 24 the first.
    if (!isPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) {
        return EINVAL;
    }
    void* block = injectFailure() ? nullptr : handedOut(__libc_memalign(alignment, size));
    // The failure is told by the return value alone; *result keeps what it held.
    if (block == nullptr) {
        return ENOMEM;
    }
    *result = block;
    return 0;
}

void* valloc(std::size_t size) {
    note(watch::kAlignedAllocation);
    return injectFailure() ? nullptr : handedOut(__libc_valloc(size));
}

void* pvalloc(std::size_t size) {
    note(watch::kAlignedAllocation);
    return injectFailure() ? nullptr : handedOut(__libc_pvalloc(size));
}

int pthread_mutex_lock(pthread_mutex_t* m) { BRIMTONE_COUNT_AND_FORWARD(watch::kLock, MutexFn, pthread_mutex_lock, m); }
// A try counts as a lock even when it does not get the mutex.
int pthread_mutex_trylock(pthread_mutex_t* m) {
    BRIMTONE_COUNT_AND_FORWARD(watch::kLock, MutexFn, pthread_mutex_trylock, m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
    BRIMTONE_COUNT_AND_FORWARD(watch::kLock, MutexTimedFn, pthread_mutex_timedlock, m, t);
}
int pthread_mutex_unlock(pthread_mutex_t* m) {
    BRIMTONE_COUNT_AND_FORWARD(watch::kUnlock, MutexFn, pthread_mutex_unlock, m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) { BRIMTONE_COUNT_AND_FORWARD(watch::kLock, RwFn, pthread_rwlock_rdlock, l); }
int pthread_rwlock_wrlock(pthread_rwlock_t* l) { BRIMTONE_COUNT_AND_FORWARD(watch::kLock, RwFn, pthread_rwlock_wrlock, l); }
int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) {
    BRIMTONE_COUNT_AND_FORWARD(watch::kLock, RwFn, pthread_rwlock_tryrdlock, l);
}
int pthread_rwlock_trywrlock(pthread_rwlock_t* l) {
    BRIMTONE_COUNT_AND_FORWARD(watch::kLock, RwFn, pthread_rwlock_trywrlock, l);
}
int pthread_rwlock_unlock(pthread_rwlock_t* l) {
    BRIMTONE_COUNT_AND_FORWARD(watch::kUnlock, RwFn, pthread_rwlock_unlock, l);
}
int pthread_spin_lock(pthread_spinlock_t* l) { BRIMTONE_COUNT_AND_FORWARD(watch::kLock, SpinFn, pthread_spin_lock, l); }
int pthread_spin_trylock(pthread_spinlock_t* l) {
    BRIMTONE_COUNT_AND_FORWARD(watch::kLock, SpinFn, pthread_spin_trylock, l);
}
int pthread_spin_unlock(pthread_spinlock_t* l) {
    BRIMTONE_COUNT_AND_FORWARD(watch::kUnlock, SpinFn, pthread_spin_unlock, l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    BRIMTONE_COUNT_AND_FORWARD(watch::kWait, CondWaitFn, pthread_cond_wait, c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
    BRIMTONE_COUNT_AND_FORWARD(watch::kWait, CondTimedFn, pthread_cond_timedwait, c, m, t);
}
int sem_wait(sem_t* s) { BRIMTONE_COUNT_AND_FORWARD(watch::kWait, SemFn, sem_wait, s); }
// Counted as a wait although it returns at once when the semaphore is zero.
int sem_trywait(sem_t* s) { BRIMTONE_COUNT_AND_FORWARD(watch::kWait, SemFn, sem_trywait, s); }

}  // extern "C"

// Every replaceable form of operator new and delete.
void* operator new(std::size_t size) { return countedNew(size); }
void* operator new[](std::size_t size) { return countedNew(size); }
// Goes through the throwing form, so an injected failure reaches the caller as null.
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
// The size and alignment arguments are not needed: the allocator knows the size of its own blocks.
void operator delete(void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedDelete(p); }

namespace brimtone::hostkit::watch {

// The value is the index, so the names must stay in the order of the Call enumerators, and a new
// kind needs its name at the same place. Index 4, for instance, is kAlignedAllocation.
const char* callName(long call) {
    static const char* const kNames[] = {"malloc",       "calloc",          "realloc", "free",   "aligned allocation",
                                         "operator new", "operator delete", "lock",    "unlock", "wait"};
    return call >= 0 && call < kCallKinds ? kNames[call] : "none";
}

// Four separate loads, not one snapshot: while another thread is in an audio call they may belong
// to different moments.
Counts counts() noexcept {
    Counts c;
    c.calls = gCalls.load();
    c.firstCall = gFirstCall.load();
    c.allocations = gAllocations.load();
    c.releases = gReleases.load();
    return c;
}

void resetCounts() noexcept {
    gCalls = 0;
    gFirstCall = -1;
    gAllocations = 0;
    gReleases = 0;
}

std::int64_t liveHeapBytes() noexcept { return gLiveBytes.load(); }

bool allocatorIsWatched() noexcept {
    // strdup allocates inside the C library, the way a plug-in's own calls
    // reach the allocator: through the dynamic linker, not from this file.
    const Counts before = counts();
    // Called through pointers the optimiser cannot see through, so that the
    // pair is not removed as having no effect.
    char* (*volatile duplicate)(const char*) = &strdup;
    void (*volatile release)(void*) = &free;
    {
        // Needed because gAllocations rises only inside an audio call.
        AudioCallScope scope;
        release(duplicate("probe"));
    }
    // Taken before the counts are put back. If another allocator serves strdup, the wrappers do
    // not run and the count has not moved.
    const bool seen = gAllocations.load() > before.allocations;
    gCalls = before.calls;
    gFirstCall = before.firstCall;
    gAllocations = before.allocations;
    gReleases = before.releases;
    return seen;
}

// The object holds nothing itself; its state is the thread's. Use it on the thread that made it,
// and one at a time, since a second one would clear the first one's counts.
FailureInjection::FailureInjection() noexcept {
    tInjecting = false;
    tUntilFailure = -1;
    tOutstanding = 0;
}

// Ends the injection even when the scope is left by an exception.
FailureInjection::~FailureInjection() { stop(); }

void FailureInjection::start(long k) noexcept {
    tUntilFailure = k;
    tInjecting = true;
}

void FailureInjection::stop() noexcept { tInjecting = false; }

// For k of 0 or more, this turns true when attempt k fails and stays so after stop().
bool FailureInjection::reached() const noexcept { return tUntilFailure < 0; }

long FailureInjection::outstanding() const noexcept { return tOutstanding; }

}  // namespace brimtone::hostkit::watch
