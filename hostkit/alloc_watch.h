// Watches what a plug-in does on the audio thread: heap allocations and
// releases, and locking and waiting. A program that links this
// (brimtone_hostkit_watch) replaces malloc and its relatives, operator new
// and delete, and the pthread lock, wait and semaphore functions with
// definitions that count and forward to the C library. The dynamic linker
// binds the plug-in's calls to them (the program's symbols come first), so
// every call a plug-in makes on a thread inside an audio call
// (AudioCallScope) is counted.
//
// Besides, it keeps a running total of live heap bytes (all threads) for
// leak checks, and can make a chosen allocation on the calling thread fail.
#pragma once

#include <cstdint>

#include "hostkit/audio_thread.h"

namespace brimtone::hostkit::watch {

enum Call : int {
    kMalloc,
    kCalloc,
    kRealloc,
    kFree,
    kAlignedAllocation,
    kNew,
    kDelete,
    kLock,
    kUnlock,
    kWait,
    kCallKinds
};

// "malloc", "operator new", ...; "none" for -1.
const char* callName(long call);

struct Counts {
    std::uint64_t calls = 0;        // every watched call, whatever it did
    long firstCall = -1;            // the Call of the first one, or -1
    std::uint64_t allocations = 0;  // blocks handed out (malloc, calloc, realloc, aligned, new)
    std::uint64_t releases = 0;     // blocks given back (free, delete, realloc's release of the old block)
};

Counts counts() noexcept;
void resetCounts() noexcept;

// Runs f inside an audio call and answers what it did there.
template <typename F>
Counts watched(F&& f) {
    resetCounts();
    {
        AudioCallScope scope;
        f();
    }
    return counts();
}

// Bytes currently held in heap blocks handed out through the replaced
// functions (usable sizes, so slightly above what was asked for).
std::int64_t liveHeapBytes() noexcept;

// True when the replaced allocator is really the one in use, which it is
// not, for example, under a sanitizer that brings its own.
bool allocatorIsWatched() noexcept;

// Failing allocations on purpose, on the calling thread: between start()
// and stop() the allocation numbered `k` (from 0) fails, and the blocks
// handed out on this thread minus those given back are counted.
class FailureInjection {
public:
    FailureInjection() noexcept;
    ~FailureInjection();
    FailureInjection(const FailureInjection&) = delete;
    FailureInjection& operator=(const FailureInjection&) = delete;

    // k < 0: none fails, the blocks are only counted. The count goes on
    // from where the last stop() left it.
    void start(long k) noexcept;
    void stop() noexcept;
    // Whether allocation k was attempted (and failed) since the last start().
    bool reached() const noexcept;
    long outstanding() const noexcept;
};

}  // namespace brimtone::hostkit::watch
