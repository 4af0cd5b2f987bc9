#include "probe.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The C library's own allocator, under its exported internal names.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

// Plain counters: a process call is single-threaded, and the totals are only
// read once the audio thread has stopped or between calls.
thread_local bool tInsideAudioCall = false;

std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::uint64_t> gReleases{0};
std::atomic<std::uint64_t> gHostCalls{0};
std::atomic<std::uint64_t> gTimeQueries{0};
std::atomic<std::int32_t> gFirstHostOpcode{-1};
std::atomic<std::int64_t> gLiveBytes{0};

std::int64_t usableBytes(void* block) noexcept {
    return block ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
}

void noteAllocation(void* block) noexcept {
    if (!block) return;
    gLiveBytes.fetch_add(usableBytes(block), std::memory_order_relaxed);
    if (tInsideAudioCall) gAllocations.fetch_add(1, std::memory_order_relaxed);
}

void noteRelease(void* block) noexcept {
    if (!block) return;
    gLiveBytes.fetch_sub(usableBytes(block), std::memory_order_relaxed);
    if (tInsideAudioCall) gReleases.fetch_add(1, std::memory_order_relaxed);
}

bool isPowerOfTwo(std::size_t x) noexcept { return x != 0 && (x & (x - 1)) == 0; }

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    noteAllocation(block);
    return block;
}

void* calloc(std::size_t count, std::size_t size) {
    void* block = __libc_calloc(count, size);
    noteAllocation(block);
    return block;
}

void* realloc(void* block, std::size_t size) {
    const std::int64_t before = usableBytes(block);
    void* moved = __libc_realloc(block, size);
    if (block && (moved || size == 0)) {
        gLiveBytes.fetch_sub(before, std::memory_order_relaxed);
        if (tInsideAudioCall) gReleases.fetch_add(1, std::memory_order_relaxed);
    }
    noteAllocation(moved);
    return moved;
}

void free(void* block) {
    noteRelease(block);
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
    void* block = __libc_memalign(alignment, size);
    noteAllocation(block);
    return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    void* block = __libc_memalign(alignment, size);
    noteAllocation(block);
    return block;
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    if (!isPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    void* block = __libc_memalign(alignment, size);
    if (!block) return ENOMEM;
    noteAllocation(block);
    *result = block;
    return 0;
}

void* valloc(std::size_t size) {
    void* block = __libc_valloc(size);
    noteAllocation(block);
    return block;
}

void* pvalloc(std::size_t size) {
    void* block = __libc_pvalloc(size);
    noteAllocation(block);
    return block;
}

}  // extern "C"

namespace brimtone::host::probe {

AudioCallScope::AudioCallScope() noexcept { tInsideAudioCall = true; }
AudioCallScope::~AudioCallScope() { tInsideAudioCall = false; }

AudioThreadCounts audioThreadCounts() noexcept {
    AudioThreadCounts counts;
    counts.allocations = gAllocations.load();
    counts.releases = gReleases.load();
    counts.hostCalls = gHostCalls.load();
    counts.timeQueries = gTimeQueries.load();
    counts.firstHostOpcode = gFirstHostOpcode.load();
    return counts;
}

void resetAudioThreadCounts() noexcept {
    gAllocations = 0;
    gReleases = 0;
    gHostCalls = 0;
    gTimeQueries = 0;
    gFirstHostOpcode = -1;
}

void noteHostCall(std::int32_t opcode, bool timeQuery) noexcept {
    if (!tInsideAudioCall) return;
    if (timeQuery) {
        gTimeQueries.fetch_add(1);
        return;
    }
    if (gHostCalls.fetch_add(1) == 0) gFirstHostOpcode = opcode;
}

bool insideAudioCall() noexcept { return tInsideAudioCall; }

std::int64_t liveHeapBytes() noexcept { return gLiveBytes.load(); }

bool allocatorIsWatched() noexcept {
    // strdup allocates inside the C library, the way a plug-in's own calls
    // reach the allocator: through the dynamic linker, not from this file.
    const std::uint64_t allocationsBefore = gAllocations.load();
    const std::uint64_t releasesBefore = gReleases.load();
    // Called through pointers the optimiser cannot see through, so that the
    // pair is not removed as having no effect.
    char* (*volatile duplicate)(const char*) = &strdup;
    void (*volatile release)(void*) = &free;
    {
        AudioCallScope scope;
        release(duplicate("probe"));
    }
    const bool seen = gAllocations.load() > allocationsBefore;
    gAllocations = allocationsBefore;
    gReleases = releasesBefore;
    return seen;
}

}  // namespace brimtone::host::probe
