#include "validate/checks.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "hostkit/alloc_watch.h"
#include "hostkit/signals.h"
#include "validate/block_driver.h"

namespace brimtone::host::validation {

namespace {

namespace watch = hostkit::watch;

constexpr std::int32_t kBlockSizes[] = {1, 2, 3, 7, 64, 511, 512, 4096, 8192};
constexpr double kSampleRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

CheckResult pass(std::string detail) { return {Status::kPass, std::move(detail)}; }
CheckResult fail(std::string detail) { return {Status::kFail, std::move(detail)}; }
CheckResult skip(std::string detail) { return {Status::kSkip, std::move(detail)}; }

// ---------------------------------------------------------------------------
// The checks

CheckResult checkInstances(const PluginModule& library) {
    constexpr int kOneAfterAnother = 100;
    constexpr int kAtOnce = 32;
    for (int i = 0; i < kOneAfterAnother; ++i) {
        try {
            const auto instance = library.createInstance();
            instance->prepare(realTime(44100.0, 512));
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
        alive.back()->prepare(realTime(48000.0, 512));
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
        instance.prepare(realTime(rate, 8192));
        const auto input = signalFor<T>(instance, rate);
        for (const std::int32_t block : kBlockSizes) {
            instance.stop();
            instance.prepare(realTime(rate, block));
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
        instance->prepare(realTime(48000.0, 512));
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
    for (auto* instance : {saved.get(), twin.get(), restored.get()}) instance->prepare(realTime(48000.0, 512));

    std::mt19937 random(20261216u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::int32_t i = 0; i < saved->numParameters(); ++i) {
        const float value = unit(random);
        saved->setParameter(i, value);
        twin->setParameter(i, value);
    }

    // Plug-ins that keep no state bytes are saved as their parameter values.
    const Capabilities caps = saved->capabilities();
    const bool chunks = !caps.stateAsParameterValues;
    const std::string noun = caps.stateNoun;
    const auto bytes = saved->saveState();
    if (chunks && bytes.empty()) {
        return fail(caps.stateCall ? "the plug-in saves its state as " + noun + "s, but " + caps.stateCall +
                                         " gave no data"
                                   : std::string("the plug-in saved no state at all"));
    }
    if (!restored->loadState(bytes)) return fail("the plug-in refused the " + std::to_string(bytes.size()) + " bytes it saved");
    const auto again = restored->saveState();
    if (chunks && again != bytes) {
        return fail("the " + noun + " saved after restoring differs: " + firstByteDifference(bytes, again));
    }
    if (!chunks) {
        for (std::int32_t i = 0; i < saved->numParameters(); ++i) {
            if (restored->parameterValue(i) != saved->parameterValue(i)) {
                return fail("parameter " + std::to_string(i) + " reads back differently after restoring");
            }
        }
    }
    const std::string how = !chunks ? std::to_string(saved->numParameters()) + " parameter values"
                                    : std::to_string(bytes.size()) + "-byte " + noun;

    for (auto* instance : {saved.get(), twin.get(), restored.get()}) instance->start();
    bool comparable = false;
    const auto difference = saved->supportsPrecision(32) ? outputsAfterRestore<float>(*saved, *twin, *restored, comparable)
                                                         : outputsAfterRestore<double>(*saved, *twin, *restored, comparable);
    if (difference) return fail("output after restoring the " + how + " differs at " + *difference);
    if (!comparable) return pass(how + " restored the same; output not compared, as two instances prepared alike differ");
    return pass(how + " restored the same, with the same output");
}

CheckResult checkParameterFuzz(const PluginModule& library) {
#if defined(__GLIBC__)
    // Large blocks a plug-in frees go straight back to the system (the C
    // library would otherwise raise this threshold after the first such
    // free and keep them in its heap): a block still reading a buffer that
    // a parameter change has freed then crashes instead of reading stale
    // memory unnoticed. The check runs in a process of its own.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
#endif
    const auto created = library.createInstance();
    HostedPlugin& instance = *created;
    const std::int32_t count = instance.numParameters();
    if (count <= 0) return skip("the plug-in has no parameters");
    instance.prepare(realTime(48000.0, 256));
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
    std::uint64_t allocations = 0;
    std::uint64_t releases = 0;
    HostCallCounts hostCalls;
    std::string firstAllocation;
    std::string firstHostCall;
};

// Process calls at a spread of block sizes in every precision, with
// parameter changes between them, counting what happens inside the calls.
AudioThreadReport watchAudioThread(const PluginModule& library) {
    AudioThreadReport report;
    const auto created = library.createInstance();
    HostedPlugin& instance = *created;
    instance.prepare(realTime(48000.0, 8192));
    for (const int bits : precisionsOf(instance)) {
        for (const std::int32_t block : {1, 64, 512, 8192}) {
            instance.stop();
            instance.prepare(realTime(48000.0, block));
            instance.start();
            std::mt19937 random(static_cast<std::uint32_t>(block));
            const auto change = [&](std::size_t blockIndex) {
                if (instance.numParameters() > 0 && blockIndex % 8 == 7) {
                    instance.setParameter(static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(instance.numParameters())),
                                          static_cast<float>(random() % 1001) / 1000.0f);
                }
            };
            watch::resetCounts();
            (void)instance.takeAudioCallHostCalls();
            const auto blockSize = static_cast<std::size_t>(block);
            if (bits == 32) {
                processSignal(instance, signalFor<float>(instance, 48000.0), blockSize, false, change);
            } else {
                processSignal(instance, signalFor<double>(instance, 48000.0), blockSize, false, change);
            }
            const watch::Counts counts = watch::counts();
            const HostCallCounts hostCalls = instance.takeAudioCallHostCalls();
            report.calls += (kSignalFrames + blockSize - 1) / blockSize;
            report.allocations += counts.allocations;
            report.releases += counts.releases;
            report.hostCalls.calls += hostCalls.calls;
            report.hostCalls.timeQueries += hostCalls.timeQueries;
            if ((counts.allocations || counts.releases) && report.firstAllocation.empty()) {
                report.firstAllocation = std::to_string(bits) + "-bit, block " + std::to_string(block);
            }
            if (hostCalls.calls && report.firstHostCall.empty()) {
                report.firstHostCall = "opcode " + std::to_string(hostCalls.firstOpcode) + ", " +
                                       std::to_string(bits) + "-bit, block " + std::to_string(block);
            }
        }
    }
    return report;
}

CheckResult checkAudioThreadAllocations(const PluginModule& library) {
    if (!watch::allocatorIsWatched()) return skip("allocations cannot be counted in this build of the host");
    const AudioThreadReport report = watchAudioThread(library);
    if (report.allocations || report.releases) {
        return fail(std::to_string(report.allocations) + " allocations and " +
                    std::to_string(report.releases) + " releases during " + std::to_string(report.calls) +
                    " process calls, the first at " + report.firstAllocation);
    }
    return pass("no allocation or release in " + std::to_string(report.calls) + " process calls");
}

CheckResult checkAudioThreadHostCalls(const PluginModule& library) {
    const AudioThreadReport report = watchAudioThread(library);
    if (report.hostCalls.calls) {
        return fail(std::to_string(report.hostCalls.calls) + " host calls during " + std::to_string(report.calls) +
                    " process calls, the first: " + report.firstHostCall);
    }
    std::string detail = "no host call in " + std::to_string(report.calls) + " process calls";
    if (report.hostCalls.timeQueries) {
        detail += " apart from " + std::to_string(report.hostCalls.timeQueries) +
                  " time-info queries (audioMasterGetTime, which hosts answer on the audio thread)";
    }
    return pass(detail);
}

void instanceLifetime(const PluginModule& library, std::uint32_t seed) {
    const auto created = library.createInstance();
    HostedPlugin& instance = *created;
    instance.prepare(realTime(48000.0, 512));
    std::mt19937 random(seed);
    for (std::int32_t i = 0; i < instance.numParameters(); ++i) {
        instance.setParameter(i, static_cast<float>(random() % 1001) / 1000.0f);
    }
    instance.start();
    if (instance.supportsPrecision(32)) processSignal(instance, signalFor<float>(instance, 48000.0), 512);
    if (instance.supportsPrecision(64)) processSignal(instance, signalFor<double>(instance, 48000.0), 512);
    // Every form of state the plug-in keeps, so that what saving holds is
    // released too.
    const Capabilities caps = instance.capabilities();
    if (!caps.stateAsParameterValues) {
        (void)instance.saveState();
        if (caps.presetState) (void)instance.savePresetState();
    }
    instance.stop();
    instance.close();
}

CheckResult checkCloseReleases(const PluginModule& library) {
    if (!watch::allocatorIsWatched()) return skip("allocations cannot be counted in this build of the host");
    // Two lives first, for whatever the library sets up once and keeps.
    instanceLifetime(library, 1);
    instanceLifetime(library, 2);
    constexpr int kLives = 8;
    std::vector<std::int64_t> live{watch::liveHeapBytes()};
    for (int k = 0; k < kLives; ++k) {
        instanceLifetime(library, static_cast<std::uint32_t>(3 + k));
        live.push_back(watch::liveHeapBytes());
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

CheckResult checkHostileInput(const PluginModule& library) {
    const auto instance = library.createInstance();
    instance->prepare(realTime(48000.0, 512));
    instance->start();
    std::size_t runs = 0;
    for (const int bits : precisionsOf(*instance)) {
        for (const std::size_t block : {std::size_t{1}, std::size_t{512}}) {
            const auto bad = bits == 32 ? findOutOfRange(processSignal(*instance, hostkit::hostileSignal<float>(instance->numInputs(), kSignalFrames), block), 16.0f)
                                        : findOutOfRange(processSignal(*instance, hostkit::hostileSignal<double>(instance->numInputs(), kSignalFrames), block), 16.0);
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
    instance->prepare(realTime(48000.0, 512));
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

// "VST 3.7.14" -> true: classes built with SDK 3.7 or later must say which
// process-context fields they read.
bool sdkAtLeast37(const std::string& sdkVersion) {
    const std::size_t digit = sdkVersion.find_first_of("0123456789");
    if (digit == std::string::npos) return false;
    int major = 0;
    int minor = 0;
    std::istringstream in(sdkVersion.substr(digit));
    char dot = 0;
    in >> major >> dot >> minor;
    return major > 3 || (major == 3 && dot == '.' && minor >= 7);
}

CheckResult checkContextRequirements(const PluginModule& library) {
    const auto instance = library.createInstance();
    const ContextRequirements answer = instance->contextRequirements();
    const std::string built = answer.sdkVersion.empty() ? "no SDK version" : answer.sdkVersion;
    if (!answer.answered) {
        if (sdkAtLeast37(answer.sdkVersion)) {
            return fail("the processor does not answer IProcessContextRequirements, mandatory for a class built with " +
                        built);
        }
        return pass("not answered, and not required of a class built with " + built);
    }
    std::ostringstream flags;
    flags << "0x" << std::hex << answer.flags;
    return pass("answered with flags " + flags.str() + " (class built with " + built + ")");
}

}  // namespace

std::vector<Check> checksFor(const Capabilities& caps) {
    std::vector<Check> checks = {
        {"open and close many instances", &checkInstances},
        {"32-bit processing at every block size and sample rate", &checkProcessing<float>},
        {"64-bit processing at every block size and sample rate", &checkProcessing<double>},
        {"hostile input samples", &checkHostileInput},
        {"in place equals out of place", &checkInPlace},
        {"state save and restore", &checkState},
        {"parameter values and display texts", &checkParameterTexts},
    };
    if (caps.asksContextRequirements) {
        checks.push_back({"process context requirements", &checkContextRequirements});
    }
    if (caps.parametersFromAnyThread) {
        checks.push_back({"parameters changed from another thread during processing", &checkParameterFuzz});
    }
    checks.push_back({"no allocation on the audio thread", &checkAudioThreadAllocations});
    if (caps.observesHostCalls) checks.push_back({"no host call on the audio thread", &checkAudioThreadHostCalls});
    checks.push_back({caps.closeCall ? std::string(caps.closeCall) + " releases what the instance holds"
                                     : std::string("closing an instance releases what it holds"),
                      &checkCloseReleases});
    return checks;
}

}  // namespace brimtone::host::validation
