// The host's format-neutral view of a plug-in. Every command (info, render,
// validate, bench) drives plug-ins through these two classes only; each
// format lives in a backend file of its own (backends/) that implements them
// over the host kit's format hosting (hostkit/). What a format lets a host
// do and see is in its Capabilities, which the commands read instead of
// asking which format a plug-in is.
//
// Adding a format: write `backends/<format>_backend.cpp` that defines
//     extern const brimtone::host::Backend kXyzBackend = {"FORMAT", &openXyz};
// where FORMAT is the name detectFormat() gives the plug-in's path ("VST 2.4",
// "VST3", "CLAP" or "LV2") and openXyz returns a PluginModule; then add
// X(kXyzBackend) to BRIMTONE_HOST_BACKENDS in backends/registry.cpp and the
// file to host/CMakeLists.txt.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hosted_editor.h"

namespace brimtone::host {

// A failure the user should read as one line: missing file, no entry point,
// bad argument and so on.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How an instance is to process: the sample rate, the longest block
// process() will be given, and whether it renders offline (files) or plays in
// real time (the validator, the benchmark); formats that can say so tell the
// plug-in.
struct ProcessSetup {
    double sampleRate = 48000.0;
    std::int32_t maxBlockSize = 512;
    bool offline = false;
};

// What a format lets a host do and see, as the backend fills it in. A
// module's record tells what holds for every plug-in of the format; an
// instance's adds what the instance itself says.
struct Capabilities {
    // setParameter may be called from another thread while process() runs
    // (VST 2.4's setParameter).
    bool parametersFromAnyThread = false;
    // The host sees the plug-in's calls into it (VST 2.4's host callback);
    // HostedPlugin::takeAudioCallHostCalls counts those made inside process().
    bool observesHostCalls = false;
    // The format's own name for closing an instance ("effClose"), or null.
    const char* closeCall = nullptr;
    // What reports call the bytes saveState() gives ("chunk", "state"), and
    // the format's call that hands them over ("effGetChunk"), or null.
    const char* stateNoun = "state";
    const char* stateCall = nullptr;

    // The format asks a processor which process-context fields it reads
    // (VST3's IProcessContextRequirements, which classes built with SDK 3.7
    // or later must answer); HostedPlugin::contextRequirements tells.
    bool asksContextRequirements = false;

    // Instances only: the plug-in keeps no state bytes of its own and is
    // saved as its parameter values (saveState() gives those) ...
    bool stateAsParameterValues = false;
    // ... or it keeps a preset's state apart from the whole state (VST 2.4's
    // program chunk beside the bank chunk), which savePresetState() gives.
    bool presetState = false;
};

// The plug-in's calls into the host made from inside process() (see
// Capabilities::observesHostCalls).
struct HostCallCounts {
    std::uint64_t calls = 0;        // time queries aside
    std::uint64_t timeQueries = 0;  // the queries a format means for the audio thread (audioMasterGetTime)
    std::int32_t firstOpcode = -1;
};

// What a plug-in answers when asked which process-context fields it reads
// (Capabilities::asksContextRequirements).
struct ContextRequirements {
    bool answered = false;
    std::uint32_t flags = 0;
    // The SDK version the class declares ("VST 3.7.14"), which tells whether
    // the answer is mandatory.
    std::string sdkVersion;
};

// The gain a plug-in says it gave the audio of the last process call, in
// dB: as the one value it shows for both channels and, where the host sees
// them (Brimtone's core hosted in-process), per channel. A plug-in format
// reports the one value only: `perChannel` is false and left and right are
// NaN.
struct GainMeterReading {
    float left = 0.0f;
    float right = 0.0f;
    float both = 0.0f;
    bool perChannel = true;

    // A reading of the one value a format reports.
    static GainMeterReading oneValue(float db) {
        const float none = std::numeric_limits<float>::quiet_NaN();
        return {none, none, db, false};
    }
};

// What `info` prints, as text and as JSON, for a format that has a report
// layout of its own.
struct InfoReport {
    std::string text;
    std::string json;
};

// One instance of a plug-in. Not thread-safe, apart from what a format
// itself allows (Capabilities::parametersFromAnyThread).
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
    // Whether the parameter is one the plug-in writes and a host only reads
    // (VST3 kIsReadOnly, CLAP's read-only flag: a meter), not one to set.
    virtual bool parameterIsOutput(std::int32_t /*index*/) const { return false; }
    // Takes effect for the next process() call, as a VST 2.4 setParameter
    // made before processReplacing does.
    virtual void setParameter(std::int32_t index, float value) = 0;

    // Asks for a layout of the main buses other than the plug-in's own (one
    // input and one output channel for a mono track, two and two for a
    // stereo one), before prepare(). False, and nothing changes, when the
    // plug-in offers no such layout; numInputs() and numOutputs() follow a
    // layout that was taken. (Instances from openPlugin() take stereo on a
    // mono plug-in by running one instance per channel: channel_instances.h.)
    virtual bool setChannels(std::int32_t /*inputs*/, std::int32_t /*outputs*/) { return false; }

    // Frames between an input frame and its output, and frames of output
    // that follow the last input, as the plug-in reports them once
    // prepared; 0 where the format cannot say.
    virtual std::uint32_t latency() = 0;
    virtual std::uint32_t tail() = 0;

    // 32 or 64.
    virtual bool supportsPrecision(int bits) const = 0;

    virtual Capabilities capabilities() const = 0;

    // May be called again, between stop() and start(), to change the setup.
    virtual void prepare(const ProcessSetup& setup) = 0;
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
    // Where Capabilities::presetState says so.
    virtual std::vector<std::uint8_t> savePresetState() { return {}; }

    // The calls counted since the last time, where
    // Capabilities::observesHostCalls says the host sees them.
    virtual HostCallCounts takeAudioCallHostCalls() { return {}; }

    // Where Capabilities::asksContextRequirements says so.
    virtual ContextRequirements contextRequirements() const { return {}; }

    // Whether the plug-in has a gain meter this host reads: Brimtone's core
    // hosted in-process; in a format, the meter the way that format's hosts
    // find and read one:
    //  - VST3: the first read-only parameter whose unit is "dB", read from
    //    the process call's output parameter changes (the block's last
    //    point) and turned into dB by the controller;
    //  - CLAP: the gain-adjustment-metering extension, asked after each
    //    process call on the thread that made it;
    //  - LV2: the first control output port in dB (units:db) that is not the
    //    latency port, as the run leaves it.
    // VST 2.4 has no output parameters, so no meter.
    virtual bool hasGainMeter() const { return false; }
    // The meter after the last process call, where hasGainMeter() says so
    // (a format's meter is empty until the first one); empty otherwise. Call
    // it on the thread that processes, between process calls.
    virtual std::optional<GainMeterReading> gainMeter() const { return std::nullopt; }

    // The plug-in's own editor (VST3's view, CLAP's gui), embedded in
    // `place`'s window and served by its loop, on the calling thread, which
    // must run that loop; the instance must outlive it. Throws HostError,
    // one line, when the plug-in has none here.
    virtual std::unique_ptr<HostedEditor> openEditor(const EditorPlace& /*place*/) {
        throw HostError("the plug-in's format has no editor this host can open");
    }
    // The edits its editor made since the last call, as the host heard them
    // (VST3: the component handler's calls; CLAP: the process calls' and
    // flushes' output events), on the editor's thread. process() may run on
    // another thread meanwhile: edits reach it without a lock.
    virtual void takeEditorEdits(std::vector<EditorEdit>& /*into*/) {}

    // Format-specific facts for `info`, as label and text, in order.
    virtual std::vector<std::pair<std::string, std::string>> details() const { return {}; }

    // A format with a report layout of its own gives it here (VST 2.4: the
    // AEffect record, the dispatcher's answers and the capability strings,
    // `questions` among them); `location` is the plug-in as the user named
    // it. The others are described from the calls above.
    virtual std::optional<InfoReport> formatReport(const std::string& /*location*/,
                                                   const std::vector<std::string>& /*questions*/) {
        return std::nullopt;
    }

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
    virtual Capabilities capabilities() const = 0;
    // A new instance, created on the calling thread, for the setup that
    // prepare() will be given. A format that fixes the sample rate and the
    // longest block when it instantiates a plug-in (LV2) instantiates it for
    // this setup, so that preparing for it keeps that one instance; a
    // prepare() for another rate or longer blocks instantiates the plug-in
    // anew, on the thread that prepares. Throws HostError.
    virtual std::unique_ptr<HostedPlugin> createInstance(const ProcessSetup& setup) const = 0;
    // The same for the default setup (48 kHz, blocks of up to 512 frames).
    std::unique_ptr<HostedPlugin> createInstance() const { return createInstance(ProcessSetup{}); }
};

// The format a path or URI names: "VST3" for a .vst3 bundle, "CLAP" for a
// .clap file, "LV2" for a .lv2 bundle folder or a URI, "VST 2.4" otherwise.
std::string detectFormat(const std::string& pathOrUri);

// Loads the plug-in through the backend for its format. Throws HostError,
// one line, when it cannot or when this build has no such backend.
// A module or bundle that holds several plug-ins (a CLAP module, an LV2
// bundle) gives its first unless one is named after a '#' that follows the
// path: its CLAP id or LV2 URI, as in
// "Brimtone.clap#com.marrowlynx.brimtone-steady".
std::unique_ptr<PluginModule> openPlugin(const std::string& location);

// One entry of the backend registry (backends/registry.cpp). `pluginId` is
// what followed the '#', or empty.
struct Backend {
    const char* format;  // as detectFormat() names it
    std::unique_ptr<PluginModule> (*open)(const std::string& pathOrUri, const std::string& pluginId);
};

// Resolves a parameter given by exact name or by index. Throws HostError
// naming the parameters that exist.
std::int32_t findParameter(const HostedPlugin& plugin, const std::string& nameOrIndex);

}  // namespace brimtone::host
