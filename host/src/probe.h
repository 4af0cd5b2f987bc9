// Watches what a plug-in does while the host is inside one of its process
// calls: heap allocations and releases, and calls back into the host.
//
// The executable replaces malloc and friends (probe.cpp) and forwards them to
// the C library's own allocator. A thread-local flag marks the thread that is
// inside a process call, so only that thread's activity is counted. The same
// replacement keeps a running total of live heap bytes for leak checks.
#pragma once

#include <cstdint>

namespace brimtone::host::probe {

// Marks the current thread as inside a process call for its lifetime.
class AudioCallScope {
public:
    AudioCallScope() noexcept;
    ~AudioCallScope();
    AudioCallScope(const AudioCallScope&) = delete;
    AudioCallScope& operator=(const AudioCallScope&) = delete;
};

struct AudioThreadCounts {
    std::uint64_t allocations = 0;    // malloc, calloc, realloc, aligned allocations
    std::uint64_t releases = 0;       // free, and realloc's release of the old block
    std::uint64_t hostCalls = 0;      // calls of the host callback, time queries aside
    std::uint64_t timeQueries = 0;    // audioMasterGetTime, meant for the audio thread
    std::int32_t firstHostOpcode = -1;
};

AudioThreadCounts audioThreadCounts() noexcept;
void resetAudioThreadCounts() noexcept;

// Called by the host callback: counts the call when it comes from inside a
// process call. `timeQuery` marks audioMasterGetTime, the one request the
// interface intends plug-ins to make while processing; it is counted apart.
void noteHostCall(std::int32_t opcode, bool timeQuery) noexcept;

bool insideAudioCall() noexcept;

// Bytes currently held in heap blocks handed out through the replaced
// allocator (usable sizes, so slightly above what was asked for).
std::int64_t liveHeapBytes() noexcept;

// True when the replaced allocator is really the one in use, which it is not,
// for example, under a sanitizer that brings its own.
bool allocatorIsWatched() noexcept;

}  // namespace brimtone::host::probe
