#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "commands.h"
#include "vst2_backend.h"
#include "probe.h"

namespace brimtone::host {

namespace {

constexpr std::int32_t kBlockSizes[] = {1, 2, 3, 7, 64, 511, 512, 4096, 8192};
constexpr double kSampleRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
constexpr std::size_t kSignalFrames = 30000;  // more than three blocks of 8192, with a partial one

enum class Status { kPass, kFail, kSkip };

struct CheckResult {
    Status status;
    std::string detail;
};

CheckResult pass(std::string detail) { return {Status::kPass, std::move(detail)}; }
CheckResult fail(std::string detail) { return {Status::kFail, std::move(detail)}; }
CheckResult skip(std::string detail) { return {Status::kSkip, std::move(detail)}; }

// ---------------------------------------------------------------------------
// Test signal and buffers

// Loud tones with noise, a quiet stretch at about -50 dBFS, digital silence,
// and loud again: the silence is where decaying state would turn subnormal.
template <typename T>
std::vector<std::vector<T>> makeSignal(int channels, double rate) {
    std::vector<std::vector<T>> signal(static_cast<std::size_t>(std::max(channels, 0)),
                                       std::vector<T>(kSignalFrames));
    std::uint32_t noise = 0x9e3779b9u;
    constexpr double kTwoPi = 6.283185307179586;
    for (std::size_t c = 0; c < signal.size(); ++c) {
        const double f1 = 440.0 * (1.0 + 0.5 * static_cast<double>(c));
        const double f2 = 3100.0 + 200.0 * static_cast<double>(c);
        for (std::size_t i = 0; i < kSignalFrames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double position = static_cast<double>(i) / kSignalFrames;
            double level = 1.0;
            if (position >= 0.25 && position < 0.4) level = 0.003;
            if (position >= 0.4 && position < 0.75) level = 0.0;
            const double t = static_cast<double>(i) / rate;
            const double n = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            const double v = 0.5 * std::sin(kTwoPi * f1 * t) + 0.2 * std::sin(kTwoPi * f2 * t) + 0.1 * n;
            signal[c][i] = static_cast<T>(v * level);
        }
    }
    return signal;
}

// A quiet NaN with a payload no arithmetic produces: marks output the plug-in
// never wrote.
template <typename T>
T unwrittenMark();
template <>
float unwrittenMark<float>() {
    const std::uint32_t bits = 0x7fc5a5a5u;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
template <>
double unwrittenMark<double>() {
    const std::uint64_t bits = 0x7ff8a5a5a5a5a5a5u;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

template <typename T>
bool isUnwrittenMark(T v) {
    const T mark = unwrittenMark<T>();
    return std::memcmp(&v, &mark, sizeof v) == 0;
}

template <typename T>
std::optional<std::string> findBadSample(const std::vector<std::vector<T>>& output) {
    for (std::size_t c = 0; c < output.size(); ++c) {
        for (std::size_t i = 0; i < output[c].size(); ++i) {
            const T v = output[c][i];
            const char* what = nullptr;
            if (isUnwrittenMark(v)) {
                what = "was never written";
            } else if (std::isnan(v)) {
                what = "is NaN";
            } else if (std::isinf(v)) {
                what = "is infinite";
            } else if (std::fpclassify(v) == FP_SUBNORMAL) {
                what = "is subnormal";
            }
            if (what) {
                std::ostringstream out;
                out << "output channel " << c << " frame " << i << ' ' << what;
                return out.str();
            }
        }
    }
    return std::nullopt;
}

template <typename T>
std::optional<std::string> findDifference(const std::vector<std::vector<T>>& a, const std::vector<std::vector<T>>& b) {
    for (std::size_t c = 0; c < std::min(a.size(), b.size()); ++c) {
        for (std::size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i) {
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(T)) != 0) {
                std::ostringstream out;
                out.precision(9);
                out << "channel " << c << " frame " << i << ": " << a[c][i] << " against " << b[c][i];
                return out.str();
            }
        }
    }
    return std::nullopt;
}

// Runs the whole signal through the instance in blocks, the last one at its
// real length. Out of place, the output starts as the unwritten mark; in
// place, each block's input is copied to the output buffers and the same
// buffers are passed as inputs (for as many channels as both sides have).
template <typename T>
std::vector<std::vector<T>> processSignal(HostedPlugin& instance, const std::vector<std::vector<T>>& input,
                                          std::size_t block, bool inPlace = false,
                                          const std::function<void(std::size_t)>& betweenBlocks = {}) {
    const auto numOut = static_cast<std::size_t>(std::max(instance.numOutputs(), 0));
    const std::size_t frames = input.empty() ? kSignalFrames : input[0].size();
    std::vector<std::vector<T>> output(numOut, std::vector<T>(frames, unwrittenMark<T>()));
    std::vector<T*> inPtr(std::max<std::size_t>(input.size(), 1), nullptr);
    std::vector<T*> outPtr(std::max<std::size_t>(numOut, 1), nullptr);
    std::vector<std::vector<T>> inCopy = input;  // plug-ins get writable input buffers
    std::size_t blockIndex = 0;
    for (std::size_t start = 0; start < frames; start += block, ++blockIndex) {
        const std::size_t n = std::min(block, frames - start);
        for (std::size_t c = 0; c < numOut; ++c) outPtr[c] = output[c].data() + start;
        for (std::size_t c = 0; c < input.size(); ++c) {
            if (inPlace && c < numOut) {
                std::copy_n(input[c].data() + start, n, output[c].data() + start);
                inPtr[c] = output[c].data() + start;
            } else {
                inPtr[c] = inCopy[c].data() + start;
            }
        }
        if (betweenBlocks) betweenBlocks(blockIndex);
        probe::AudioCallScope scope;
        instance.process(inPtr.data(), outPtr.data(), static_cast<std::int32_t>(n));
    }
    return output;
}

template <typename T>
std::vector<std::vector<T>> signalFor(const HostedPlugin& instance, double rate) {
    return makeSignal<T>(instance.numInputs(), rate);
}

std::vector<int> precisionsOf(const HostedPlugin& instance) {
    std::vector<int> bits;
    if (instance.supportsPrecision(32)) bits.push_back(32);
    if (instance.supportsPrecision(64)) bits.push_back(64);
    return bits;
}

// Instances that are each the first on their own thread start alike even in
// plug-ins that seed per-thread random sources at construction.
std::unique_ptr<HostedPlugin> createOnFreshThread(const PluginModule& library) {
    std::unique_ptr<HostedPlugin> instance;
    std::exception_ptr error;
    std::thread([&] {
        try {
            instance = library.createInstance();
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    if (error) std::rethrow_exception(error);
    return instance;
}

std::string describe(int bits, double rate, std::size_t block) {
    std::ostringstream out;
    out << bits << "-bit, " << rate << " Hz, block " << block;
    return out.str();
}

// ---------------------------------------------------------------------------
// The checks

CheckResult checkInstances(const PluginModule& library) {
    constexpr int kOneAfterAnother = 100;
    constexpr int kAtOnce = 32;
    for (int i = 0; i < kOneAfterAnother; ++i) {
        try {
            const auto instance = library.createInstance();
            instance->prepare(44100.0, 512);
        } catch (const HostError& e) {
            return fail("instance " + std::to_string(i + 1) + " of " + std::to_string(kOneAfterAnother) +
                        " created one after another: " + e.what());
        }
    }
    std::vector<std::unique_ptr<HostedPlugin>> alive;
    for (int i = 0; i < kAtOnce; ++i) {
        try {
            alive.push_back(library.createInstance());
        } catch (const HostError& e) {
            return fail("instance " + std::to_string(i + 1) + " of " + std::to_string(kAtOnce) +
                        " alive at once: " + e.what());
        }
        alive.back()->prepare(48000.0, 512);
        alive.back()->start();
    }
    for (const auto& instance : alive) {
        if (instance->supportsPrecision(32)) {
            const auto in = signalFor<float>(*instance, 48000.0);
            processSignal(*instance, in, 512);
        }
    }
    alive.clear();
    return pass(std::to_string(kOneAfterAnother) + " opened and closed one after another, " +
                std::to_string(kAtOnce) + " alive at once");
}

template <typename T>
CheckResult checkProcessing(const PluginModule& library) {
    constexpr int kBits = sizeof(T) == 4 ? 32 : 64;
    std::size_t runs = 0;
    for (const double rate : kSampleRates) {
        const auto created = library.createInstance();
        HostedPlugin& instance = *created;
        if (!instance.supportsPrecision(kBits)) return skip("the plug-in does not offer " + std::to_string(kBits) + "-bit processing");
        instance.prepare(rate, 8192);
        const auto input = signalFor<T>(instance, rate);
        for (const std::int32_t block : kBlockSizes) {
            instance.stop();
            instance.prepare(rate, block);
            instance.start();
            const auto output = processSignal(instance, input, static_cast<std::size_t>(block));
            if (auto bad = findBadSample(output)) {
                return fail(*bad + " (" + describe(kBits, rate, static_cast<std::size_t>(block)) + ")");
            }
            ++runs;
        }
    }
    return pass(std::to_string(runs) + " runs: block sizes 1 to 8192 at 44.1 to 192 kHz, output finite and normal");
}

template <typename T>
std::optional<CheckResult> compareInPlace(const PluginModule& library) {
    constexpr int kBits = sizeof(T) == 4 ? 32 : 64;
    auto reference = createOnFreshThread(library);
    auto repeat = createOnFreshThread(library);
    auto inPlace = createOnFreshThread(library);
    for (auto* instance : {reference.get(), repeat.get(), inPlace.get()}) {
        instance->prepare(48000.0, 512);
        instance->start();
    }
    const auto input = signalFor<T>(*reference, 48000.0);
    const auto expected = processSignal(*reference, input, 512);
    if (findDifference(expected, processSignal(*repeat, input, 512))) {
        return skip("two instances prepared alike give different output, so there is nothing to compare against");
    }
    const auto actual = processSignal(*inPlace, input, 512, true);
    if (auto difference = findDifference(expected, actual)) {
        return fail("in-place output differs from out-of-place output at " + *difference + " (" +
                    std::to_string(kBits) + "-bit, block 512)");
    }
    return std::nullopt;
}

CheckResult checkInPlace(const PluginModule& library) {
    auto probeInstance = library.createInstance();
    if (probeInstance->numInputs() < 1 || probeInstance->numOutputs() < 1) {
        return skip("the plug-in has no inputs or no outputs to share buffers between");
    }
    const auto precisions = precisionsOf(*probeInstance);
    probeInstance->close();
    std::string compared;
    for (const int bits : precisions) {
        const auto result = bits == 32 ? compareInPlace<float>(library) : compareInPlace<double>(library);
        if (result) return *result;
        compared += (compared.empty() ? "" : " and ") + std::to_string(bits) + "-bit";
    }
    return pass("in-place output equals out-of-place output, " + compared);
}

std::string firstByteDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return std::to_string(a.size()) + " bytes saved, " + std::to_string(b.size()) +
           " bytes saved again after restoring, first difference at byte " + std::to_string(i);
}

template <typename T>
std::optional<std::string> outputsAfterRestore(HostedPlugin& saved, HostedPlugin& twin, HostedPlugin& restored,
                                               bool& comparable) {
    const auto input = signalFor<T>(saved, 48000.0);
    const auto expected = processSignal(saved, input, 512);
    comparable = !findDifference(expected, processSignal(twin, input, 512));
    if (!comparable) return std::nullopt;
    return findDifference(expected, processSignal(restored, input, 512));
}

CheckResult checkState(const PluginModule& library) {
    auto saved = createOnFreshThread(library);
    auto twin = createOnFreshThread(library);
    auto restored = createOnFreshThread(library);
    for (auto* instance : {saved.get(), twin.get(), restored.get()}) instance->prepare(48000.0, 512);

    std::mt19937 random(20261216u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::int32_t i = 0; i < saved->numParameters(); ++i) {
        const float value = unit(random);
        saved->setParameter(i, value);
        twin->setParameter(i, value);
    }

    // VST 2.4 plug-ins without chunks are saved as their parameter values.
    const auto* vst2 = dynamic_cast<const Vst2Plugin*>(saved.get());
    const bool chunks = !vst2 || vst2->hasFlag(effFlagsProgramChunks);
    const auto bytes = saved->saveState();
    if (chunks && bytes.empty()) {
        return fail(vst2 ? "the plug-in saves its state as chunks, but effGetChunk gave no data"
                         : "the plug-in saved no state at all");
    }
    if (!restored->loadState(bytes)) return fail("the plug-in refused the " + std::to_string(bytes.size()) + " bytes it saved");
    const auto again = restored->saveState();
    if (chunks && again != bytes) {
        return fail(std::string(vst2 ? "the chunk" : "the state") + " saved after restoring differs: " +
                    firstByteDifference(bytes, again));
    }
    if (!chunks) {
        for (std::int32_t i = 0; i < saved->numParameters(); ++i) {
            if (restored->parameterValue(i) != saved->parameterValue(i)) {
                return fail("parameter " + std::to_string(i) + " reads back differently after restoring");
            }
        }
    }
    const std::string how = !chunks ? std::to_string(saved->numParameters()) + " parameter values"
                            : vst2  ? std::to_string(bytes.size()) + "-byte chunk"
                                    : std::to_string(bytes.size()) + "-byte state";

    for (auto* instance : {saved.get(), twin.get(), restored.get()}) instance->start();
    bool comparable = false;
    const auto difference = saved->supportsPrecision(32) ? outputsAfterRestore<float>(*saved, *twin, *restored, comparable)
                                                         : outputsAfterRestore<double>(*saved, *twin, *restored, comparable);
    if (difference) return fail("output after restoring the " + how + " differs at " + *difference);
    if (!comparable) return pass(how + " restored the same; output not compared, as two instances prepared alike differ");
    return pass(how + " restored the same, with the same output");
}

CheckResult checkParameterFuzz(const PluginModule& library) {
    const auto created = library.createInstance();
    HostedPlugin& instance = *created;
    const std::int32_t count = instance.numParameters();
    if (count <= 0) return skip("the plug-in has no parameters");
    instance.prepare(48000.0, 256);
    instance.start();
    const bool single = instance.supportsPrecision(32);
    const auto input32 = signalFor<float>(instance, 48000.0);
    const auto input64 = signalFor<double>(instance, 48000.0);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> changes{0};
    std::thread fuzzer([&] {
        std::mt19937 random(7u);
        std::uniform_int_distribution<std::int32_t> index(0, count - 1);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        while (!stop.load()) {
            const std::int32_t i = index(random);
            // Extremes as well as values in between.
            const int pick = static_cast<int>(random() % 8);
            const float value = pick == 0 ? 0.0f : pick == 1 ? 1.0f : unit(random);
            instance.setParameter(i, value);
            (void)instance.parameterValue(i);
            changes.fetch_add(1);
        }
    });

    // Keep processing until the other thread has made plenty of changes,
    // with a bound for plug-ins whose setParameter is very slow.
    std::optional<std::string> bad;
    std::size_t passes = 0;
    const auto started = std::chrono::steady_clock::now();
    while (!bad && (passes < 4 || changes.load() < 2000) &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        bad = single ? findBadSample(processSignal(instance, input32, 256))
                     : findBadSample(processSignal(instance, input64, 256));
        ++passes;
    }
    stop = true;
    fuzzer.join();
    if (bad) return fail(*bad + " while parameters changed from another thread");
    return pass(std::to_string(changes.load()) + " parameter changes from another thread during " +
                std::to_string(passes * ((kSignalFrames + 255) / 256)) + " process calls");
}

struct AudioThreadReport {
    std::uint64_t calls = 0;
    probe::AudioThreadCounts total;
    std::string firstAllocation;
    std::string firstHostCall;
};

// Process calls at a spread of block sizes in every precision, with
// parameter changes between them, counting what happens inside the calls.
AudioThreadReport watchAudioThread(const PluginModule& library) {
    AudioThreadReport report;
    const auto created = library.createInstance();
    HostedPlugin& instance = *created;
    instance.prepare(48000.0, 8192);
    for (const int bits : precisionsOf(instance)) {
        for (const std::int32_t block : {1, 64, 512, 8192}) {
            instance.stop();
            instance.prepare(48000.0, block);
            instance.start();
            std::mt19937 random(static_cast<std::uint32_t>(block));
            const auto change = [&](std::size_t blockIndex) {
                if (instance.numParameters() > 0 && blockIndex % 8 == 7) {
                    instance.setParameter(static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(instance.numParameters())),
                                          static_cast<float>(random() % 1001) / 1000.0f);
                }
            };
            probe::resetAudioThreadCounts();
            const auto blockSize = static_cast<std::size_t>(block);
            if (bits == 32) {
                processSignal(instance, signalFor<float>(instance, 48000.0), blockSize, false, change);
            } else {
                processSignal(instance, signalFor<double>(instance, 48000.0), blockSize, false, change);
            }
            const probe::AudioThreadCounts counts = probe::audioThreadCounts();
            report.calls += (kSignalFrames + blockSize - 1) / blockSize;
            report.total.allocations += counts.allocations;
            report.total.releases += counts.releases;
            report.total.hostCalls += counts.hostCalls;
            report.total.timeQueries += counts.timeQueries;
            if ((counts.allocations || counts.releases) && report.firstAllocation.empty()) {
                report.firstAllocation = std::to_string(bits) + "-bit, block " + std::to_string(block);
            }
            if (counts.hostCalls && report.firstHostCall.empty()) {
                report.firstHostCall = "opcode " + std::to_string(counts.firstHostOpcode) + ", " +
                                       std::to_string(bits) + "-bit, block " + std::to_string(block);
            }
        }
    }
    return report;
}

CheckResult checkAudioThreadAllocations(const PluginModule& library) {
    if (!probe::allocatorIsWatched()) return skip("allocations cannot be counted in this build of the host");
    const AudioThreadReport report = watchAudioThread(library);
    if (report.total.allocations || report.total.releases) {
        return fail(std::to_string(report.total.allocations) + " allocations and " +
                    std::to_string(report.total.releases) + " releases during " + std::to_string(report.calls) +
                    " process calls, the first at " + report.firstAllocation);
    }
    return pass("no allocation or release in " + std::to_string(report.calls) + " process calls");
}

CheckResult checkAudioThreadHostCalls(const PluginModule& library) {
    const AudioThreadReport report = watchAudioThread(library);
    if (report.total.hostCalls) {
        return fail(std::to_string(report.total.hostCalls) + " host calls during " + std::to_string(report.calls) +
                    " process calls, the first: " + report.firstHostCall);
    }
    std::string detail = "no host call in " + std::to_string(report.calls) + " process calls";
    if (report.total.timeQueries) {
        detail += " apart from " + std::to_string(report.total.timeQueries) +
                  " time-info queries (audioMasterGetTime, which hosts answer on the audio thread)";
    }
    return pass(detail);
}

void instanceLifetime(const PluginModule& library, std::uint32_t seed) {
    const auto created = library.createInstance();
    HostedPlugin& instance = *created;
    instance.prepare(48000.0, 512);
    std::mt19937 random(seed);
    for (std::int32_t i = 0; i < instance.numParameters(); ++i) {
        instance.setParameter(i, static_cast<float>(random() % 1001) / 1000.0f);
    }
    instance.start();
    if (instance.supportsPrecision(32)) processSignal(instance, signalFor<float>(instance, 48000.0), 512);
    if (instance.supportsPrecision(64)) processSignal(instance, signalFor<double>(instance, 48000.0), 512);
    if (auto* vst2 = dynamic_cast<Vst2Plugin*>(&instance)) {
        if (vst2->hasFlag(effFlagsProgramChunks)) {
            (void)vst2->chunk(false);
            (void)vst2->chunk(true);
        }
    } else {
        (void)instance.saveState();
    }
    instance.stop();
    instance.close();
}

CheckResult checkCloseReleases(const PluginModule& library) {
    if (!probe::allocatorIsWatched()) return skip("allocations cannot be counted in this build of the host");
    // Two lives first, for whatever the library sets up once and keeps.
    instanceLifetime(library, 1);
    instanceLifetime(library, 2);
    constexpr int kLives = 8;
    std::vector<std::int64_t> live{probe::liveHeapBytes()};
    for (int k = 0; k < kLives; ++k) {
        instanceLifetime(library, static_cast<std::uint32_t>(3 + k));
        live.push_back(probe::liveHeapBytes());
    }
    // A cache that fills once does not grow on every life; a leak does.
    bool grewEveryTime = true;
    for (std::size_t k = 1; k < live.size(); ++k) grewEveryTime = grewEveryTime && live[k] > live[k - 1];
    const std::int64_t growth = live.back() - live.front();
    if (grewEveryTime) {
        return fail(std::to_string(growth) + " bytes stay allocated after " + std::to_string(kLives) +
                    " instances were closed, about " + std::to_string(growth / kLives) + " per instance");
    }
    return pass("heap back where it was after " + std::to_string(kLives) + " instances lived and were closed (" +
                std::to_string(growth) + " bytes difference)");
}

// Full-scale square waves at the highest frequency, DC at both rails,
// subnormal input, lone clicks in silence: legal samples that provoke
// overflow, denormal and filter blow-up bugs.
template <typename T>
std::vector<std::vector<T>> makeHostileSignal(int channels) {
    std::vector<std::vector<T>> signal(static_cast<std::size_t>(std::max(channels, 0)), std::vector<T>(kSignalFrames));
    const T tiny = std::numeric_limits<T>::denorm_min();
    for (auto& channel : signal) {
        for (std::size_t i = 0; i < kSignalFrames; ++i) {
            const std::size_t part = i * 6 / kSignalFrames;
            T v = 0;
            switch (part) {
                case 0: v = (i % 2) ? T(1) : T(-1); break;
                case 1: v = T(1); break;
                case 2: v = T(-1); break;
                case 3: v = (i % 3 == 0) ? tiny : -tiny * T(7); break;
                case 4: v = (i % 997 == 0) ? T(1) : T(0); break;
                default: v = T(0); break;
            }
            channel[i] = v;
        }
    }
    return signal;
}

template <typename T>
std::optional<std::string> findOutOfRange(const std::vector<std::vector<T>>& output, T limit) {
    for (std::size_t c = 0; c < output.size(); ++c) {
        for (std::size_t i = 0; i < output[c].size(); ++i) {
            const T v = output[c][i];
            const char* what = isUnwrittenMark(v) ? "was never written"
                               : std::isnan(v)    ? "is NaN"
                               : std::isinf(v)    ? "is infinite"
                               : std::fabs(v) > limit ? "is beyond +24 dBFS"
                                                      : nullptr;
            if (what) {
                std::ostringstream out;
                out.precision(9);
                out << "output channel " << c << " frame " << i << ' ' << what << " (" << v << ')';
                return out.str();
            }
        }
    }
    return std::nullopt;
}

CheckResult checkHostileInput(const PluginModule& library) {
    const auto instance = library.createInstance();
    instance->prepare(48000.0, 512);
    instance->start();
    std::size_t runs = 0;
    for (const int bits : precisionsOf(*instance)) {
        for (const std::size_t block : {std::size_t{1}, std::size_t{512}}) {
            const auto bad = bits == 32 ? findOutOfRange(processSignal(*instance, makeHostileSignal<float>(instance->numInputs()), block), 16.0f)
                                        : findOutOfRange(processSignal(*instance, makeHostileSignal<double>(instance->numInputs()), block), 16.0);
            if (bad) return fail(*bad + " (" + std::to_string(bits) + "-bit, block " + std::to_string(block) + ")");
            ++runs;
        }
    }
    return pass(std::to_string(runs) + " runs of full-scale squares, DC, subnormals and clicks: output finite, within +24 dBFS");
}

CheckResult checkParameterTexts(const PluginModule& library) {
    const auto instance = library.createInstance();
    const std::int32_t count = instance->numParameters();
    if (count <= 0) return skip("the plug-in has no parameters");
    instance->prepare(48000.0, 512);
    for (std::int32_t i = 0; i < count; ++i) {
        if (instance->parameterName(i).empty()) return fail("parameter " + std::to_string(i) + " has no name");
        for (const float value : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            instance->setParameter(i, value);
            const float back = instance->parameterValue(i);
            if (!(back >= 0.0f && back <= 1.0f)) {
                return fail("parameter " + std::to_string(i) + " set to " + std::to_string(value) + " reads back " +
                            std::to_string(back) + ", outside 0 to 1");
            }
            if (instance->parameterDisplay(i).empty()) {
                return fail("parameter " + std::to_string(i) + " set to " + std::to_string(value) + " shows no text");
            }
        }
    }
    return pass(std::to_string(count) + " parameters set from 0 to 1, each read back in range with a display text");
}

struct Check {
    const char* name;
    CheckResult (*run)(const PluginModule&);
    bool vst2Only = false;
    const char* vst2Name = nullptr;  // the check's name for VST 2.4, when it differs
};

const Check kChecks[] = {
    {"open and close many instances", &checkInstances},
    {"32-bit processing at every block size and sample rate", &checkProcessing<float>},
    {"64-bit processing at every block size and sample rate", &checkProcessing<double>},
    {"hostile input samples", &checkHostileInput},
    {"in place equals out of place", &checkInPlace},
    {"state save and restore", &checkState},
    {"parameter values and display texts", &checkParameterTexts},
    {"parameters changed from another thread during processing", &checkParameterFuzz, true},
    {"no allocation on the audio thread", &checkAudioThreadAllocations},
    {"no host call on the audio thread", &checkAudioThreadHostCalls, true},
    {"closing an instance releases what it holds", &checkCloseReleases, false,
     "effClose releases what the instance holds"},
};

// ---------------------------------------------------------------------------
// Running each check in a child process, so that a crash or a hang in the
// plug-in becomes a failed check instead of the end of the report.

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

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
            result = fail(e.what());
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
    if (timedOut) return fail("did not finish within " + std::to_string(timeoutSeconds) + " s");
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return fail("the plug-in crashed the host: signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")");
    }
    if (message.empty()) return fail("the check ended without a result (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
    const Status code = message[0] == 'P' ? Status::kPass : message[0] == 'S' ? Status::kSkip : Status::kFail;
    return {code, message.substr(1)};
}

}  // namespace

int runValidate(const ValidateOptions& options) {
    if (options.timeoutSeconds < 1) throw HostError("bad --timeout: use at least 1 second");
    const auto module = openPlugin(options.plugin);
    const PluginModule& library = *module;
    const bool vst2 = dynamic_cast<const Vst2Module*>(module.get()) != nullptr;
    std::cout << "Validating " << options.plugin << '\n';
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const Check& check : kChecks) {
        if (check.vst2Only && !vst2) continue;
        const char* name = vst2 && check.vst2Name ? check.vst2Name : check.name;
        const CheckResult result = runIsolated(check, library, options.timeoutSeconds);
        const char* word = result.status == Status::kPass ? "PASS" : result.status == Status::kSkip ? "SKIP" : "FAIL";
        (result.status == Status::kPass ? passed : result.status == Status::kSkip ? skipped : failed) += 1;
        std::cout << "  " << word << "  " << name << ": " << result.detail << '\n' << std::flush;
    }
    std::cout << (failed ? "FAILED" : "PASSED") << ": " << passed << " passed, " << failed << " failed, " << skipped
              << " skipped\n";
    return failed ? 1 : 0;
}

}  // namespace brimtone::host
