#include "validate/isolated_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace brimtone::host::validation {

namespace {

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

CheckResult runIsolated(const Check& check, const PluginModule& library, int timeoutSeconds) {
    std::cout.flush();
    std::fflush(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw HostError("cannot create a pipe for the check");
    const pid_t child = ::fork();
    if (child < 0) throw HostError("cannot start a process for the check");
    if (child == 0) {
        ::close(pipeFds[0]);
        CheckResult result{Status::kFail, "no result"};
        try {
            result = check.run(library);
        } catch (const std::exception& e) {
            result = CheckResult{Status::kFail, e.what()};
        }
        const char code = result.status == Status::kPass ? 'P' : result.status == Status::kSkip ? 'S' : 'F';
        writeAll(pipeFds[1], std::string(1, code) + result.detail);
        ::close(pipeFds[1]);
        std::fflush(nullptr);
        // Leave without running the plug-in's or the runtime's exit handlers.
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string message;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd waitFor{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&waitFor, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (timedOut) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) return {Status::kFail, "did not finish within " + std::to_string(timeoutSeconds) + " s"};
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return {Status::kFail,
                "the plug-in crashed the host: signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")"};
    }
    if (message.empty()) {
        return {Status::kFail,
                "the check ended without a result (exit status " + std::to_string(WEXITSTATUS(status)) + ")"};
    }
    const Status code = message[0] == 'P' ? Status::kPass : message[0] == 'S' ? Status::kSkip : Status::kFail;
    return {code, message.substr(1)};
}

}  // namespace brimtone::host::validation
