// A host's UI run loop, as Linux hosts lend one to their plug-ins' editors:
// handlers for readable descriptors and periodic timers, all called on the
// thread that runs the loop. VST3's Linux IRunLoop and CLAP's timer-support
// and posix-fd-support sit on top of it (vst3_editor_host.h,
// clap_editor_host.h).
//
// On Windows the loop waits for the thread's window messages and hands them
// to their windows, as Windows hosts' UI loops do; there are no descriptors.
//
// Handlers may add and remove handlers (their own too) while they run.
// Like some hosts, the loop can call descriptor handlers spuriously, with
// nothing to read, to show that a plug-in takes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace brimtone::hostkit {

class RunLoop {
public:
    using Handle = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    // Calls `handler` when `fd` is readable (or has an error or hang-up).
    // Refused (0) for a negative descriptor or one watched already, as
    // hosts refuse them.
    Handle watch(int fd, std::function<void()> handler);
    // Calls `handler` every `periodMs` (>= 1) milliseconds.
    Handle every(std::uint32_t periodMs, std::function<void()> handler);
    // Stops a watch or a timer; false when there is no such one.
    bool cancel(Handle handle);

    // Runs one round: waits up to `timeoutMs` for a descriptor or the next
    // timer, then calls what is due. Returns false if nothing was waiting.
    bool runOnce(int timeoutMs);
    // Rounds until `milliseconds` have passed or `until()` answers true.
    void runFor(int milliseconds, const std::function<bool()>& until = nullptr);

    // Descriptor handlers called each round whether readable or not, this
    // many extra times.
    int spuriousCalls = 0;

    std::size_t watches() const;
    std::size_t timers() const;
    // How often each kind of handler was called, in all.
    std::uint64_t descriptorCalls = 0;
    std::uint64_t timerCalls = 0;

private:
    struct Entry {
        Handle handle;
        int fd;  // -1 for a timer
        std::uint32_t periodMs;
        Clock::time_point due;
        std::function<void()> handler;
    };
    bool alive(Handle handle) const;
    void call(Handle handle);
    std::vector<Entry> entries;
    Handle next = 1;
};

}  // namespace brimtone::hostkit
