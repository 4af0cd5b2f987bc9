// A private X server for the editor tests: Xvfb on a display it picks itself
// (-displayfd), listening on no TCP port, started by the test and stopped by
// its process id when the test ends, pass or fail.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace brimtone::tests {

class XvfbServer {
public:
    // Starts Xvfb with one 24-bit screen of `width` x `height`; running()
    // tells whether it came up, error() why not.
    // `extraArguments`, e.g. {"-maxbigreqsize", "1"}, go to Xvfb.
    XvfbServer(int width = 1600, int height = 1200, const std::vector<std::string>& extraArguments = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid > 0 && !display.empty(); }
    const std::string& error() const { return failure; }
    // ":N", also put into DISPLAY for this process while the server runs.
    const std::string& name() const { return display; }

private:
    pid_t pid = -1;
    std::string display;
    std::string failure;
    std::string previousDisplay;
    bool hadDisplay = false;
};

// Whether a missing outside program must fail the test (CI=true) instead of
// skipping it.
bool judgesRequired();

}  // namespace brimtone::tests
