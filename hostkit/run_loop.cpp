/*
 * Runs a host's UI loop on one thread, calling handlers for readable descriptors and for periodic
 * timers. Both kinds share one list of entries, where a negative descriptor marks a timer. Each
 * round waits until something happens or the next timer is due, then calls the handlers. Handlers
 * may add or cancel entries, themselves included, so a round collects handles first and looks each
 * one up again before calling it.
 */
#include "hostkit/run_loop.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <poll.h>
#endif

#include <algorithm>

namespace brimtone::hostkit {

// Returns 0, which is no valid handle, for a negative descriptor, an empty handler or a descriptor
// already watched.
RunLoop::Handle RunLoop::watch(int fd, std::function<void()> handler) {
    if (fd < 0 || !handler) {
        return 0;
    }
    for (const Entry& e : entries) {
        if (e.fd == fd) {
            return 0;
        }
    }
    entries.push_back(Entry{next, fd, 0, Clock::time_point{}, std::move(handler)});
    return next++;
}

// The first call comes a full period from now, not at once. A period of 0 is refused.
RunLoop::Handle RunLoop::every(std::uint32_t periodMs, std::function<void()> handler) {
    if (periodMs == 0 || !handler) {
        return 0;
    }
    entries.push_back(Entry{next, -1, periodMs, Clock::now() + std::chrono::milliseconds(periodMs), std::move(handler)});
    return next++;
}

bool RunLoop::cancel(Handle handle) {
    const auto it = std::find_if(entries.begin(), entries.end(), [handle](const Entry& e) { return e.handle == handle; });
    if (it == entries.end()) {
        return false;
    }
    entries.erase(it);
    return true;
}

bool RunLoop::alive(Handle handle) const {
    return std::any_of(entries.begin(), entries.end(), [handle](const Entry& e) { return e.handle == handle; });
}

void RunLoop::call(Handle handle) {
    for (Entry& e : entries) {
        if (e.handle == handle) {
            // A copy: the handler may cancel itself, which erases the entry.
            const std::function<void()> handler = e.handler;
            handler();
            // Must leave the loop here: the handler may have added or erased entries, which
            // invalidates the iteration.
            return;
        }
    }
}

std::size_t RunLoop::watches() const {
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.fd >= 0; }));
}

std::size_t RunLoop::timers() const {
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.fd < 0; }));
}

// One round, waiting at most timeoutMs and less if a timer is due sooner. It returns false only
// when there is nothing to wait for.
bool RunLoop::runOnce(int timeoutMs) {
    if (entries.empty()) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point soonest = now + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (const Entry& e : entries) {
        if (e.fd < 0) {
            soonest = std::min(soonest, e.due);
        }
    }
    // Cut to whole milliseconds: a timer 3.7 ms away gives a wait of 3, and if it is not due by
    // then a later round calls it. Overdue timers give a negative wait, raised to 0 below.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count();
#if defined(_WIN32)
    // Windows hosts' UI loop: the thread's window messages (the editor's
    // timer and input among them) are waited for and handed to their
    // windows; there are no descriptors to watch.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::max<long long>(wait, 0)), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
#else
    std::vector<pollfd> fds;
    std::vector<Handle> fdHandles;
    for (const Entry& e : entries) {
        if (e.fd >= 0) {
            fds.push_back(pollfd{e.fd, POLLIN, 0});
            fdHandles.push_back(e.handle);
        }
    }
    poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(std::max<long long>(wait, 0)));
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // poll reports errors and hang-ups unasked; the handler is called for them too, so that it
        // can notice a broken connection.
        const bool ready = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        // spuriousCalls adds calls with nothing to read: at 2, a ready descriptor gets 3 calls and
        // a quiet one 2, unless the handler cancels itself in between.
        const int calls = (ready ? 1 : 0) + spuriousCalls;
        for (int k = 0; k < calls && alive(fdHandles[i]); ++k) {
            ++descriptorCalls;
            call(fdHandles[i]);
        }
    }
#endif
    std::vector<Handle> dueTimers;
    const Clock::time_point after = Clock::now();
    // With a period of 10, a timer due at 100 and reached at 103 is next due at 110, so it does
    // not drift. Reached at 135, it is next due at 135: one call now and one in the next round.
    for (Entry& e : entries) {
        if (e.fd < 0 && e.due <= after) {
            dueTimers.push_back(e.handle);
            // The next one a period on, never two at once after a stall.
            e.due = std::max(e.due + std::chrono::milliseconds(e.periodMs), after);
        }
    }
    for (Handle h : dueTimers) {
        // A timer called earlier in this round may have cancelled this one.
        if (alive(h)) {
            ++timerCalls;
            call(h);
        }
    }
    return true;
}

// The condition is checked before each round, and rounds wait 50 ms at most so that it is checked
// often: 120 ms with nothing happening is waited as about 50, 50 and 20. It also ends once no
// entries are left.
void RunLoop::runFor(int milliseconds, const std::function<bool()>& until) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!(until && until())) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        if (!runOnce(static_cast<int>(std::min<long long>(left, 50)))) {
            break;
        }
    }
}

}  // namespace brimtone::hostkit
