// The host's format-neutral view of a plug-in. Every command (info, render,
// validate, bench) drives plug-ins through these two classes only; each
// format lives in a backend file of its own that implements them.
//
// Adding a format: write `<format>_backend.cpp` that defines
//     extern const brimtone::host::Backend kXyzBackend = {"FORMAT", &openXyz};
// where FORMAT is the name detectFormat() gives the plug-in's path ("VST 2.4",
// "VST3", "CLAP" or "LV2") and openXyz returns a PluginModule; then add
// X(kXyzBackend) to BRIMTONE_HOST_BACKENDS in backend_registry.cpp and the
// file to host/CMakeLists.txt.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brimtone::host {

// A failure the user should read as one line: missing file, no entry point,
// bad argument and so on.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One instance of a plug-in. Not thread-safe, apart from what a format
// itself allows (setParameter while another thread is in process()).
class HostedPlugin {
public:
    virtual ~HostedPlugin() = default;
    HostedPlugin() = default;
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // Identity, as the plug-in announces it. version() is empty when the
    // format does not say.
    virtual std::string name() const = 0;
    virtual std::string vendor() const = 0;
    virtual std::string formatName() const = 0;
    virtual std::string version() const = 0;

    // Audio channels the plug-in reads and writes; process() takes exactly
    // this many input and output pointers.
    virtual std::int32_t numInputs() const = 0;
    virtual std::int32_t numOutputs() const = 0;

    // Parameters, indexed from 0, with values normalised to 0..1.
    virtual std::int32_t numParameters() const = 0;
    virtual std::string parameterName(std::int32_t index) const = 0;
    virtual float parameterValue(std::int32_t index) const = 0;
    virtual std::string parameterDisplay(std::int32_t index) const = 0;
    // Takes effect for the next process() call, as a VST 2.4 setParameter
    // made before processReplacing does.
    virtual void setParameter(std::int32_t index, float value) = 0;

    // 32 or 64.
    virtual bool supportsPrecision(int bits) const = 0;

    // Sample rate and the longest block process() will be given. May be
    // called again, between stop() and start(), to change either.
    virtual void prepare(double sampleRate, std::int32_t maxBlockSize) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

    // One block; frames <= the maximum given to prepare(). Only for a
    // precision that supportsPrecision() confirms.
    virtual void process(float** inputs, float** outputs, std::int32_t frames) = 0;
    virtual void process(double** inputs, double** outputs, std::int32_t frames) = 0;

    // The plug-in's state as bytes: what a host stores in a project.
    // loadState answers false when the plug-in refused the bytes.
    virtual std::vector<std::uint8_t> saveState() = 0;
    virtual bool loadState(const std::vector<std::uint8_t>& bytes) = 0;

    // Format-specific facts for `info`, as label and text, in order.
    virtual std::vector<std::pair<std::string, std::string>> details() const { return {}; }

    // Ends the instance early; the destructor does it otherwise.
    virtual void close() = 0;
};

// A loaded plug-in library or bundle that makes instances. It stays loaded
// for the life of the process: several plug-ins keep global state that does
// not survive being unloaded and loaded again.
class PluginModule {
public:
    virtual ~PluginModule() = default;
    PluginModule() = default;
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    virtual const std::string& path() const noexcept = 0;
    virtual std::string formatName() const = 0;
    // A new instance, created on the calling thread. Throws HostError.
    virtual std::unique_ptr<HostedPlugin> createInstance() const = 0;
};

// The format a path or URI names: "VST3" for a .vst3 bundle, "CLAP" for a
// .clap file, "LV2" for a .lv2 bundle folder or a URI, "VST 2.4" otherwise.
std::string detectFormat(const std::string& pathOrUri);

// Loads the plug-in through the backend for its format. Throws HostError,
// one line, when it cannot or when this build has no such backend.
std::unique_ptr<PluginModule> openPlugin(const std::string& pathOrUri);

// One entry of the backend registry (backend_registry.cpp).
struct Backend {
    const char* format;  // as detectFormat() names it
    std::unique_ptr<PluginModule> (*open)(const std::string& pathOrUri);
};

// Whether this process renders offline (files) or plays in real time (the
// validator and the benchmark); backends whose format can say so tell the
// plug-in.
void setOfflineRendering(bool offline) noexcept;
bool offlineRendering() noexcept;

// Resolves a parameter given by exact name or by index. Throws HostError
// naming the parameters that exist.
std::int32_t findParameter(const HostedPlugin& plugin, const std::string& nameOrIndex);

}  // namespace brimtone::host
