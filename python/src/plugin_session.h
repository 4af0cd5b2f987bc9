// One plug-in instance as the Python module drives it: arrays rendered
// through the host library's render loop, either as renders of their own
// (each from the instance's starting sound, latency lined up, as plughost
// renders a file) or as a stream of chunks that carries the sound on.
// Python-free, so that it runs with the interpreter's lock released.
#pragma once

#include <atomic>
#include <cfenv>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosted_plugin.h"

namespace brimtone::python {

using host::HostedPlugin;

// How a render is set up; a stream keeps the one it started with.
struct RenderSetup {
    int channels = 2;
    double sampleRate = 48000.0;
    int precision = 32;
    std::int32_t blockSize = 512;

    bool operator==(const RenderSetup& other) const {
        return channels == other.channels && sampleRate == other.sampleRate && precision == other.precision &&
               blockSize == other.blockSize;
    }
};

// Planar audio the caller owns: `channels` pointers to `frames` samples.
template <typename T>
struct PlanarView {
    std::vector<T*> channels;
    std::int64_t frames = 0;
};

// A thread uses a session through a Use, which refuses a second thread.
class PluginSession {
public:
    // `make` creates a new instance for a setup (PluginModule::createInstance);
    // each is made on a thread of its own, so that it is the first instance
    // made there (our plug-ins seed their noise from a per-thread source:
    // this gives every render the bits a host's first instance gives), and a
    // render at a rate or block size it was not made for gets a new one made
    // for it (an LV2 plug-in is instantiated for one rate and longest block).
    // `label` names the plug-in in errors.
    // `environment` is the floating-point environment the plug-in's module
    // left on the thread that loaded it: some modules switch denormals off
    // as they load (a library built with -ffast-math does), and a host that
    // loads and renders on one thread, as plughost does, renders with that.
    // Instances are made in it and render in what their making left.
    PluginSession(std::function<std::unique_ptr<HostedPlugin>(const host::ProcessSetup&)> make, std::string label,
                  const std::fenv_t& environment);
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    // Marks the session in use by the calling thread for its lifetime;
    // throws std::runtime_error when another thread is using it.
    class Use {
    public:
        explicit Use(PluginSession& session);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        PluginSession& owner;
    };

    const std::string& label() const noexcept { return name; }
    HostedPlugin& instance() noexcept { return *current; }

    // The channels render() gives for this setup: a mono source comes back
    // mono where the plug-in offers a mono layout. Sets the instance up for
    // the render, so that render() itself only renders.
    int outputChannels(const RenderSetup& setup, bool stream);

    // Renders `in` into `out` (outputChannels(setup) channels of in.frames).
    // A whole render (stream false) starts from the instance's starting
    // sound and lines up its latency; a stream continues from the last
    // streamed chunk, with the latency kept in, and must keep its setup.
    template <typename T>
    void render(const RenderSetup& setup, const PlanarView<T>& in, const PlanarView<T>& out, bool stream);

    // The plug-in's latency at the last setup (48 kHz stereo in 512-frame
    // blocks, 32-bit, before any).
    std::uint32_t latency();

    // Parameters, remembered across the new instances renders make.
    void setParameter(std::int32_t index, float value);
    std::vector<std::uint8_t> saveState();
    bool loadState(const std::vector<std::uint8_t>& bytes);

    // The next render starts from the instance's starting sound.
    void reset();

private:
    // A new instance made for `setup`, with the state and parameters the
    // caller gave.
    void renew(const RenderSetup& setup);
    void prepare(const RenderSetup& setup);

    std::function<std::unique_ptr<HostedPlugin>(const host::ProcessSetup&)> make;
    std::string name;
    std::unique_ptr<HostedPlugin> current;
    std::vector<std::uint8_t> loadedState;     // the last state the caller loaded
    std::map<std::int32_t, float> parameters;  // set since then
    bool prepared = false;
    bool started = false;
    bool used = false;       // has processed audio since it was made
    bool streaming = false;  // a stream is running
    RenderSetup setup;
    RenderSetup madeFor;  // the rate and block size the instance was made for
    std::fenv_t environment;
    std::atomic<bool> busy{false};
};

// Runs `work` on a new thread and waits for it, passing on what it throws.
void runOnFreshThread(const std::function<void()>& work);

// The floating-point environment a new thread starts in.
std::fenv_t freshThreadEnvironment();

// Loads a plug-in's module (host::openPlugin) on a thread of its own, as
// plughost loads it at start-up, and gives the floating-point environment
// the loading left there. A library switches denormals off as it loads the
// first time only (its constructors run once per process): what the first
// load of `location` left is remembered for every later one.
std::unique_ptr<host::PluginModule> loadModule(const std::string& location, std::fenv_t& environment);

}  // namespace brimtone::python
