// The demo signal plughost renders when it is given no input file, for the
// page's demo button: the same code, so the same samples.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "hostkit/signals.h"

#define BRIMTONE_WEB_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

std::vector<double>* demo = nullptr;

}  // namespace

// Makes the demo (once) and answers where its interleaved stereo doubles
// are, or 0 when the memory cannot be had.
BRIMTONE_WEB_EXPORT std::uint32_t brimtone_demo_render() {
    if (demo == nullptr) {
        // The vector's own allocation cannot report a failure without
        // exceptions: make sure the memory is there first.
        constexpr std::size_t kBytes = std::size_t{10} * brimtone::hostkit::kDemoSampleRate *
                                       brimtone::hostkit::kDemoChannels * sizeof(double) * 2;
        void* probe = std::malloc(kBytes);
        if (probe == nullptr) {
            return 0;
        }
        std::free(probe);
        demo = new (std::nothrow) std::vector<double>(brimtone::hostkit::demoSignal());
        if (demo == nullptr) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(demo->data()));
}

// Frames of the demo, once brimtone_demo_render has made it; else 0.
BRIMTONE_WEB_EXPORT std::int32_t brimtone_demo_frames() {
    return demo == nullptr ? 0
                           : static_cast<std::int32_t>(demo->size() / brimtone::hostkit::kDemoChannels);
}
