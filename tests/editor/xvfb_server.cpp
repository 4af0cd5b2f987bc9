#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace brimtone::tests {

bool judgesRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

XvfbServer::XvfbServer(int width, int height, const std::vector<std::string>& extraArguments) {
    int fds[2];
    if (pipe(fds) != 0) {
        failure = "pipe failed";
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid = fork();
    if (pid == 0) {
        // The child: the pipe's write end as descriptor 3, Xvfb's own output
        // silenced.
        // (dup2 onto 3 also closes the read end when that is 3.)
        if (fds[0] != 3) {
            close(fds[0]);
        }
        if (fds[1] != 3) {
            dup2(fds[1], 3);
            close(fds[1]);
        }
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<const char*> args = {"Xvfb",   "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                         screen.c_str(), "-nocursor", "-noreset"};
        for (const std::string& a : extraArguments) {
            args.push_back(a.c_str());
        }
        args.push_back(nullptr);
        execvp("Xvfb", const_cast<char* const*>(args.data()));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        failure = "fork failed";
        return;
    }
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) {
            failure = "Xvfb gave no display within 20 s";
            break;
        }
        char c = 0;
        const ssize_t got = read(fds[0], &c, 1);
        if (got <= 0) {
            failure = "Xvfb did not start (is it installed? Debian package xvfb)";
            break;
        }
        if (c == '\n') {
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (!failure.empty() || number.empty()) {
        if (failure.empty()) {
            failure = "Xvfb gave no display";
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return;
    }
    display = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) {
        hadDisplay = true;
        previousDisplay = old;
    }
    setenv("DISPLAY", display.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!display.empty()) {
        if (hadDisplay) {
            setenv("DISPLAY", previousDisplay.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
}

}  // namespace brimtone::tests
