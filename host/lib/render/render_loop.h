// The render loop every host front end shares (plughost's render command,
// the Python module): audio from a source, through one plug-in instance in
// blocks of a fixed size, into a sink, with the plug-in's latency lined up
// and parameter changes made at block starts. The same source samples and
// options give the same output bits, whichever front end asks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosted_plugin.h"

namespace brimtone::host {

// Planar audio to render from: a file, a signal held in memory, an array.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual int channels() const = 0;
    virtual int sampleRate() const = 0;
    // The frames the source holds, as far as it knows before reading them.
    virtual std::int64_t frames() const = 0;
    // libsndfile format code of the source, or 0 when it is not a file.
    virtual int format() const { return 0; }
    // Reads up to `count` frames into channels()[c] (one pointer per
    // channel, each with room for `count`); returns the frames read, 0 at
    // the end. Throws HostError when the source fails.
    virtual std::int64_t read(float* const* planar, std::int64_t count) = 0;
    virtual std::int64_t read(double* const* planar, std::int64_t count) = 0;
};

// Where the rendered frames go, planar, `channels` pointers each holding
// `frames` samples.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void write(const float* const* planar, int channels, std::int64_t frames) = 0;
    virtual void write(const double* const* planar, int channels, std::int64_t frames) = 0;
};

// Sees every block of input the plug-in takes (before it is spread over the
// plug-in's inputs) and every block of output that reaches the sink, and
// the instance after each process call whose output reaches it.
class RenderObserver {
public:
    virtual ~RenderObserver() = default;
    virtual void input(const float* const* /*planar*/, int /*channels*/, std::int64_t /*frames*/) {}
    virtual void input(const double* const* /*planar*/, int /*channels*/, std::int64_t /*frames*/) {}
    virtual void output(const float* const* /*planar*/, int /*channels*/, std::int64_t /*frames*/) {}
    virtual void output(const double* const* /*planar*/, int /*channels*/, std::int64_t /*frames*/) {}
    // Frames of input taken so far.
    virtual void progress(std::int64_t /*framesDone*/) {}
    // After a process call, straight after output() has seen what of it
    // reached the sink: `frames` frames from frame `frame` of the sink's
    // output (counted as the sink gets it, the frames dropped for the
    // latency left out). The instance can be asked what it reports after
    // the call (gainMeter()), which concerns the call's last frame,
    // frame + frames - 1. A call whose output was all dropped is not seen.
    virtual void block(const HostedPlugin& /*instance*/, std::int64_t /*frame*/, std::int64_t /*frames*/) {}
};

// Hands every call on to each observer given, in order (null ones left out).
class ObserverList final : public RenderObserver {
public:
    explicit ObserverList(std::vector<RenderObserver*> list);
    void input(const float* const* planar, int channels, std::int64_t frames) override;
    void input(const double* const* planar, int channels, std::int64_t frames) override;
    void output(const float* const* planar, int channels, std::int64_t frames) override;
    void output(const double* const* planar, int channels, std::int64_t frames) override;
    void progress(std::int64_t framesDone) override;
    void block(const HostedPlugin& instance, std::int64_t frame, std::int64_t frames) override;

private:
    std::vector<RenderObserver*> observers;
};

struct ParameterSetting {
    std::int32_t index;
    float value;
};

// A parameter change made before the block that starts at `frame`.
struct ParameterChange {
    std::int64_t frame;
    ParameterSetting setting;
};

// "NAME_OR_INDEX=VALUE", VALUE from 0 to 1, resolved against the plug-in's
// parameters. `option` names where the text came from in the errors
// ("--set"). Throws HostError.
ParameterSetting parseSetting(const HostedPlugin& plugin, const std::string& text, const std::string& option);

// "FRAME:NAME_OR_INDEX=VALUE", where FRAME starts a block of `blockSize`
// frames within the first `inputFrames`; sorted by frame, changes at the
// same frame in the order given. Throws HostError.
std::vector<ParameterChange> parseAutomation(const HostedPlugin& plugin, const std::vector<std::string>& texts,
                                             std::int32_t blockSize, std::int64_t inputFrames);

// The checks of a block size (1 to 65536 frames) and a precision (32 or 64).
void requireBlockSize(std::int32_t blockSize);
void requirePrecision(int precision);

// What a render does with the plug-in's latency: `skip` frames of output
// are dropped at the start, and `pad` frames of silence follow the input.
struct LatencyPlan {
    std::int64_t skip = 0;
    std::int64_t pad = 0;
    // Output lined up with the input and as long as it.
    static LatencyPlan lineUp(std::uint32_t latency) {
        return {static_cast<std::int64_t>(latency), static_cast<std::int64_t>(latency)};
    }
};

struct RenderPlan {
    std::int32_t blockSize = 512;
    LatencyPlan latency;
    std::vector<ParameterChange> changes;  // sorted by frame
};

// The channels a render writes: the plug-in's outputs, at most two.
int renderedChannels(const HostedPlugin& instance);

// Renders the whole source through a prepared and started instance, in
// blocks of plan.blockSize (the last one as long as what is left). Plug-in
// input c takes source channel c modulo the source's channels, so a mono
// source feeds every input; the sink gets renderedChannels(instance)
// channels. Returns the frames of input read. T is float (32-bit
// processing) or double (64-bit). Throws HostError from the source or sink.
template <typename T>
std::int64_t renderBlocks(HostedPlugin& instance, AudioSource& source, AudioSink& sink, const RenderPlan& plan,
                          RenderObserver* observer = nullptr);

extern template std::int64_t renderBlocks<float>(HostedPlugin&, AudioSource&, AudioSink&, const RenderPlan&,
                                                 RenderObserver*);
extern template std::int64_t renderBlocks<double>(HostedPlugin&, AudioSource&, AudioSink&, const RenderPlan&,
                                                  RenderObserver*);

}  // namespace brimtone::host
