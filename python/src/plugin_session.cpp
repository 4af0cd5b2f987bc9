/*
 * Keeps one plug-in instance ready to render caller-owned arrays, and replaces it when a render
 * needs a fresh start or a setup the instance was not made for. A new render renews a used
 * instance, prepares and starts it, then drives it block by block from a ViewSource into a
 * ViewSink; a continued stream goes straight to the blocks. State and parameters are remembered
 * beside the instance and given to its successor. Instances are made and modules loaded on
 * short-lived threads under one lock.
 */
#include "plugin_session.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "render/file_render.h"
#include "render/render_loop.h"

namespace brimtone::python {

using namespace brimtone::host;

namespace {

// Plug-in libraries and hosts' worlds (lilv's) are not all safe to load and
// instantiate from two threads at once.
std::mutex& creationLock() {
    // A static local is built on first use, and only once even if two threads arrive together.
    // loadModule's table of environments relies on this lock as well.
    static std::mutex lock;
    return lock;
}

template <typename T>
class ViewSource final : public AudioSource {
public:
    ViewSource(const PlanarView<T>& samples, double rate) : view(samples), sampleRateValue(rate) {}
    int channels() const override { return static_cast<int>(view.channels.size()); }
    int sampleRate() const override { return static_cast<int>(sampleRateValue); }
    std::int64_t frames() const override { return view.frames; }
    std::int64_t read(float* const* planar, std::int64_t count) override { return readAs(planar, count); }
    std::int64_t read(double* const* planar, std::int64_t count) override { return readAs(planar, count); }

private:
    // AudioSource demands both overloads, but only the one matching T can copy; the other throws
    // rather than copy samples of the wrong width.
    template <typename U>
    std::int64_t readAs(U* const* planar, std::int64_t count) {
        if constexpr (!std::is_same_v<T, U>) {
            throw HostError("internal: samples read in another precision than given");
        } else {
            // Comes up short at the end and then 0: an array of 1000 frames read in blocks of 512
            // gives 512, 488 and 0.
            const std::int64_t got = std::min(count, view.frames - position);
            for (std::size_t c = 0; c < view.channels.size(); ++c) {
                std::memcpy(planar[c], view.channels[c] + position, static_cast<std::size_t>(got) * sizeof(T));
            }
            position += got;
            return got;
        }
    }

    // A reference, so the view has to outlive the source.
    const PlanarView<T>& view;
    double sampleRateValue;
    std::int64_t position = 0;
};

template <typename T>
class ViewSink final : public AudioSink {
public:
    explicit ViewSink(const PlanarView<T>& samples) : view(samples) {}
    void write(const float* const* planar, int channels, std::int64_t frames) override {
        writeAs(planar, channels, frames);
    }
    void write(const double* const* planar, int channels, std::int64_t frames) override {
        writeAs(planar, channels, frames);
    }
    std::int64_t written() const noexcept { return position; }

private:
    template <typename U>
    void writeAs(const U* const* planar, int channels, std::int64_t frames) {
        if constexpr (!std::is_same_v<T, U>) {
            throw HostError("internal: samples written in another precision than given");
        } else {
            // Frames beyond the end of the array are dropped: at position 900 of 1000, a block of
            // 512 writes 100. So written() can fall short of the array's length but not pass it,
            // and render() checks for the shortfall.
            const std::int64_t room = std::min(frames, view.frames - position);
            for (std::size_t c = 0; c < view.channels.size() && c < static_cast<std::size_t>(channels); ++c) {
                std::memcpy(view.channels[c] + position, planar[c], static_cast<std::size_t>(room) * sizeof(T));
            }
            position += room;
        }
    }

    const PlanarView<T>& view;
    std::int64_t position = 0;
};

// The calling thread works in the instance's floating-point environment for
// the scope's lifetime, and what the instance's calls change stays with it.
class EnvironmentScope {
public:
    explicit EnvironmentScope(std::fenv_t& instanceEnvironment) : environment(instanceEnvironment) {
        std::fegetenv(&saved);
        std::fesetenv(&environment);
    }
    ~EnvironmentScope() {
        // Reads the instance's environment before the caller's is put back; the other way round,
        // the caller's would be stored as the instance's.
        std::fegetenv(&environment);
        std::fesetenv(&saved);
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    std::fenv_t& environment;
    std::fenv_t saved;
};

// Makes an instance on a thread of its own that starts in `environment`
// and leaves there what making it left.
std::unique_ptr<HostedPlugin> makeOnFreshThread(
    const std::function<std::unique_ptr<HostedPlugin>(const ProcessSetup&)>& make, const RenderSetup& setup,
    std::fenv_t& environment) {
    std::unique_ptr<HostedPlugin> made;
    runOnFreshThread([&] {
        const std::lock_guard<std::mutex> lock(creationLock());
        std::fesetenv(&environment);
        // Only the rate and block size go into making an instance, which is why prepare() compares
        // just those two with madeFor. If making throws, environment is left as it was.
        made = make(renderSetup(setup.sampleRate, setup.blockSize));
        std::fegetenv(&environment);
    });
    return made;
}

}  // namespace

std::fenv_t freshThreadEnvironment() {
    std::fenv_t environment;
    runOnFreshThread([&] { std::fegetenv(&environment); });
    return environment;
}

std::unique_ptr<host::PluginModule> loadModule(const std::string& location, std::fenv_t& environment) {
    // Keyed by the file (a path without its '#ID'), or by an LV2 URI.
    const bool uri = location.find("://") != std::string::npos || location.rfind("urn:", 0) == 0;
    // Without a '#', find gives npos and substr keeps the whole path; "synth.vst3#Lead" becomes
    // "synth.vst3".
    const std::string key = uri ? location : location.substr(0, location.find('#'));
    static std::map<std::string, std::fenv_t> loadEnvironments;
    std::unique_ptr<host::PluginModule> module;
    runOnFreshThread([&] {
        const std::lock_guard<std::mutex> lock(creationLock());
        const auto known = loadEnvironments.find(key);
        if (known != loadEnvironments.end()) std::fesetenv(&known->second);
        module = host::openPlugin(location);
        std::fegetenv(&environment);
        // Recorded only after openPlugin has returned, so a failed load leaves no entry. The
        // iterator still holds here because the lock has been kept since the lookup.
        if (known == loadEnvironments.end()) loadEnvironments.emplace(key, environment);
    });
    return module;
}

// An exception that leaves a std::thread's function ends the process, so it is caught there and
// thrown again here after the join. Joining before returning also lets work capture the caller's
// locals by reference.
void runOnFreshThread(const std::function<void()>& work) {
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
}

PluginSession::Use::Use(PluginSession& session) : owner(session) {
    // exchange sets the flag and tells what it was. If it was already set, the constructor throws,
    // so no destructor runs and the holder's mark stays. A second Use on the same thread is
    // refused as well.
    if (owner.busy.exchange(true, std::memory_order_acquire)) {
        throw std::runtime_error("the plug-in instance '" + owner.name +
                                 "' is in use by another thread; give each thread an instance of its own");
    }
}

PluginSession::Use::~Use() { owner.busy.store(false, std::memory_order_release); }

PluginSession::PluginSession(std::function<std::unique_ptr<HostedPlugin>(const ProcessSetup&)> maker,
                             std::string label, const std::fenv_t& loadEnvironment)
    : make(std::move(maker)), name(std::move(label)), environment(loadEnvironment) {
    current = makeOnFreshThread(make, madeFor, environment);
    if (current->numOutputs() < 1) throw HostError("plug-in '" + name + "' has no audio outputs");
}

// current is declared after make and so destroyed before it: whatever make holds, such as a
// plug-in module, outlives the instance.
PluginSession::~PluginSession() {
    if (!current) return;
    try {
        if (started) current->stop();
        current->close();
    } catch (...) {
        // Nothing to report to at this point; the instance is gone either way.
    }
}

void PluginSession::renew(const RenderSetup& wanted) {
    // Made before the old instance is touched, so that if making it throws, the session still has
    // the one it had.
    std::unique_ptr<HostedPlugin> next = makeOnFreshThread(make, wanted, environment);
    if (started) current->stop();
    current->close();
    current = std::move(next);
    madeFor = wanted;
    prepared = started = used = streaming = false;
    // What the caller gave the old instance: its state, then the
    // parameters set since.
    if (!loadedState.empty()) current->loadState(loadedState);
    for (const auto& [index, value] : parameters) current->setParameter(index, value);
}

// An instance made for 512 frames also serves blocks of 256, but 1024 needs a new one. A change of
// precision alone just stops the instance and sets it up again.
void PluginSession::prepare(const RenderSetup& wanted) {
    if (prepared && wanted == setup) return;
    // A layout is chosen before the first setup; another one needs a new
    // instance, and so does a rate or a longer block than the instance was
    // made for.
    if ((prepared && wanted.channels != setup.channels) || wanted.sampleRate != madeFor.sampleRate ||
        wanted.blockSize > madeFor.blockSize) {
        renew(wanted);
    }
    if (started) {
        current->stop();
        started = false;
    }
    prepareForSource(*current, name, wanted.channels, wanted.sampleRate, wanted.precision, wanted.blockSize);
    setup = wanted;
    prepared = true;
    // Set again once prepared, as a host sets them before it starts the
    // audio (plughost's --set): some plug-ins take their values only then.
    for (const auto& [index, value] : parameters) current->setParameter(index, value);
}

// A used instance is renewed here, ahead of render(): afterwards used is false and setup equals
// wanted, so render() with the same setup goes on to start the instance. A running stream is left
// untouched.
int PluginSession::outputChannels(const RenderSetup& wanted, bool stream) {
    const EnvironmentScope scope(environment);
    if (stream && streaming) return renderedChannels(*current);
    if (used) renew(wanted);
    prepare(wanted);
    return renderedChannels(*current);
}

template <typename T>
void PluginSession::render(const RenderSetup& wanted, const PlanarView<T>& in, const PlanarView<T>& out, bool stream) {
    const EnvironmentScope scope(environment);
    RenderPlan plan;
    plan.blockSize = wanted.blockSize;
    if (stream && streaming) {
        if (!(wanted == setup)) {
            throw std::invalid_argument(
                "a chunk must match the stream it continues (" + std::to_string(setup.channels) + " channel(s), " +
                std::to_string(setup.sampleRate) + " Hz, " + std::to_string(setup.precision) + "-bit, blocks of " +
                std::to_string(setup.blockSize) + "); pass reset=True to start a new one");
        }
    } else {
        if (used) renew(wanted);
        prepare(wanted);
        current->start();
        started = true;
        if (!stream) plan.latency = LatencyPlan::lineUp(current->latency());
    }
    // Set before any audio is processed, so a render that throws half-way still counts and the
    // next whole render gets a new instance.
    used = true;
    streaming = stream;
    ViewSource<T> source(in, wanted.sampleRate);
    ViewSink<T> sink(out);
    renderBlocks<T>(*current, source, sink, plan);
    if (sink.written() != out.frames) {
        throw HostError("plug-in '" + name + "' gave " + std::to_string(sink.written()) + " frames for " +
                        std::to_string(out.frames));
    }
    if (!stream) {
        current->stop();
        started = false;
    }
}

// The template's body is in this file, so the sample types used elsewhere must be instantiated
// here.
template void PluginSession::render<float>(const RenderSetup&, const PlanarView<float>&, const PlanarView<float>&,
                                           bool);
template void PluginSession::render<double>(const RenderSetup&, const PlanarView<double>&,
                                            const PlanarView<double>&, bool);

std::uint32_t PluginSession::latency() {
    const EnvironmentScope scope(environment);
    if (!prepared) prepare(setup);
    return current->latency();
}

void PluginSession::setParameter(std::int32_t index, float value) {
    // Told to the instance first, so a call that throws leaves nothing remembered. One value is
    // kept for each index, and the map replays them in index order, not in the order they were
    // set.
    current->setParameter(index, value);
    parameters[index] = value;
}

std::vector<std::uint8_t> PluginSession::saveState() { return current->saveState(); }

bool PluginSession::loadState(const std::vector<std::uint8_t>& bytes) {
    if (!current->loadState(bytes)) return false;
    // The state holds the parameters now.
    loadedState = bytes;
    parameters.clear();
    return true;
}

void PluginSession::reset() {
    // An instance that has processed no audio still has its starting sound, so it is kept.
    if (used) renew(setup);
    streaming = false;
}

}  // namespace brimtone::python
