#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>

#include "commands/commands.h"
#include "hosted_plugin.h"
#include "hostkit/planar_buffers.h"
#include "hostkit/signals.h"
#include "render/render_loop.h"

namespace brimtone::host {

namespace {

constexpr double kBenchRate = 48000.0;
constexpr int kNameWidth = 24;

// One plug-in's buffers in one precision, and the channel pointers it is handed.
template <typename T>
struct Buffers {
    hostkit::PlanarBuffers<T> in, out;
    T** inPtr = nullptr;
    T** outPtr = nullptr;

    void make(const HostedPlugin& instance, std::size_t frames) {
        const auto numIn = static_cast<std::size_t>(std::max(instance.numInputs(), 0));
        const auto numOut = static_cast<std::size_t>(std::max(instance.numOutputs(), 0));
        in.assign(numIn, frames);
        out.assign(numOut, frames);
        // Music-like level: a sine with a little noise, well above silence.
        hostkit::Lcg32 noise(12345);
        for (std::size_t c = 0; c < numIn; ++c) {
            for (std::size_t i = 0; i < frames; ++i) {
                const double n = 0.5 * noise.nextUnit();
                in[c][i] = static_cast<T>(0.5 * std::sin(0.0571 * static_cast<double>(i) + static_cast<double>(c)) + 0.05 * n);
            }
        }
        inPtr = in.pointers();
        outPtr = out.pointers();
    }
};

struct Contender {
    std::string path;
    std::unique_ptr<PluginModule> module;
    std::unique_ptr<HostedPlugin> instance;
    Buffers<float> single;
    Buffers<double> dual;
    std::vector<double> nanoseconds;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

int runBench(const BenchOptions& options) {
    requireBlockSize(options.blockSize);
    requirePrecision(options.precision);
    if (options.rounds < 1) throw HostError("bad --rounds " + std::to_string(options.rounds));

    std::vector<Contender> contenders(options.plugins.size());
    for (std::size_t k = 0; k < contenders.size(); ++k) {
        Contender& c = contenders[k];
        c.path = options.plugins[k];
        c.module = openPlugin(c.path);
        c.instance = c.module->createInstance();
        if (!c.instance->supportsPrecision(options.precision)) {
            throw HostError("plug-in '" + c.path + "' does not offer " + std::to_string(options.precision) +
                            "-bit processing");
        }
        ProcessSetup setup;
        setup.sampleRate = kBenchRate;
        setup.maxBlockSize = options.blockSize;
        c.instance->prepare(setup);
        c.instance->start();
        const auto frames = static_cast<std::size_t>(options.blockSize);
        c.single.make(*c.instance, frames);
        c.dual.make(*c.instance, frames);
        c.nanoseconds.reserve(static_cast<std::size_t>(options.rounds));
    }

    const auto processOnce = [&](Contender& c) {
        if (options.precision == 64) {
            c.instance->process(c.dual.inPtr, c.dual.outPtr, options.blockSize);
        } else {
            c.instance->process(c.single.inPtr, c.single.outPtr, options.blockSize);
        }
    };

    // Warm caches and any lazy set-up before timing.
    const int warmup = std::max(10, options.rounds / 20);
    for (int r = 0; r < warmup; ++r) {
        for (Contender& c : contenders) processOnce(c);
    }
    // Round by round, so that a change in machine load hits all plug-ins alike.
    using Clock = std::chrono::steady_clock;
    for (int r = 0; r < options.rounds; ++r) {
        for (Contender& c : contenders) {
            const auto start = Clock::now();
            processOnce(c);
            const auto end = Clock::now();
            c.nanoseconds.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }

    std::cout << "block " << options.blockSize << ", " << options.precision << "-bit, " << options.rounds
              << " rounds, median of each\n";
    std::cout << std::left << std::setw(kNameWidth) << "plug-in" << std::right << std::setw(12) << "ns/frame"
              << std::setw(18) << "x real time @48k" << "  library\n";
    for (Contender& c : contenders) {
        const double perFrame = median(c.nanoseconds) / options.blockSize;
        const double realTime = (1e9 / kBenchRate) / perFrame;
        std::string name = c.instance->name();
        if (name.empty()) name = "(no name)";
        std::cout << std::left << std::setw(kNameWidth) << name.substr(0, kNameWidth - 1) << std::right
                  << std::setw(12) << std::fixed << std::setprecision(3) << perFrame << std::setw(18)
                  << std::setprecision(0) << realTime << "  " << c.path << '\n';
        c.instance->close();
    }
    return 0;
}

}  // namespace brimtone::host
