// The format-neutral plug-in: the one parameter, the four-byte state,
// creation, reset and processing. Every plug-in format is a thin adapter over
// this class, so every format sounds, saves and answers the same. Who the
// plug-in is (names, IDs, version) comes from core/identity.h, which the
// build writes from core/identity.cmake.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/identity.h"
#include "dsp/fixed_block_renderer.h"
#include "dsp/processing_state.h"

namespace brimtone {

inline constexpr int kNumChannels = 2;

// The one parameter.
enum ParameterIndex : std::int32_t {
    kParamDryWet = 0,
    kNumParams
};
inline constexpr std::string_view kDryWetName = "Dry/Wet";
inline constexpr float kDryWetDefault = 0.0f;

// A parameter's display text is exactly this many characters (plus a NUL).
inline constexpr std::int32_t kDisplayLength = 8;
using DisplayText = std::array<char, kDisplayLength + 1>;

// Writes `value` as a fixed-width text of maxLen characters into text[0..maxLen]:
// the integer part, a point, then fractional digits cut off (not rounded);
// "Huge!" when it does not fit; NaN shows as 0.000000.
void formatValue(float value, char* text, std::int32_t maxLen) noexcept;

// The display text of a "Dry/Wet" value, e.g. "0.625000".
DisplayText dryWetText(float value) noexcept;

// Reads a display text back: a decimal number, optionally surrounded by
// spaces, clamped to 0..1. Empty when the text is not a finite number.
std::optional<float> parseDryWetText(std::string_view text) noexcept;

// The rule for every "Dry/Wet" value that comes from a host or a file (a
// normalised parameter value, an automation point, a text, a saved state):
// below 0 or NaN gives 0, above 1 gives 1, so no project can leave an
// instance silent or outside the range the formats declare.
float mendDryWet(float value) noexcept;

// The saved state: the "Dry/Wet" float's four bytes, in the machine's order.
inline constexpr std::size_t kStateSize = sizeof(float);
using StateBytes = std::array<std::uint8_t, kStateSize>;

// The gain meter. After each block the renderer applies, per channel, the
// gain that the block's last sample received through the mix: the block's
// target gain (which its loudest sample arrives at, and which holds to the
// block's end) times the wet share, plus the dry share. Read in dB, clamped
// to kMeterFloorDb..kMeterCeilingDb; a gain of 0 (no level passes: an
// infinite sample, or a silent block, at Dry/Wet 1) and a NaN gain read the
// floor. Dry/Wet 0 reads exactly 0 dB, and so does an instance before its
// first block and after reset().
inline constexpr std::string_view kGainMeterName = "Gain";
inline constexpr float kMeterFloorDb = -96.0f;
inline constexpr float kMeterCeilingDb = 96.0f;

// A linear gain in dB, by the meter's rule: 20 log10 |gain|, clamped.
float meterDb(float gain) noexcept;

// The meter's dB on a 0..1 scale (the floor at 0, the ceiling at 1), for
// formats whose parameters are normalised, and back.
inline constexpr double kMeterSpanDb = static_cast<double>(kMeterCeilingDb) - static_cast<double>(kMeterFloorDb);
constexpr double meterToNormalized(double db) noexcept {
    const double v = (db - static_cast<double>(kMeterFloorDb)) / kMeterSpanDb;
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}
constexpr double meterFromNormalized(double value) noexcept {
    const double v = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
    return static_cast<double>(kMeterFloorDb) + v * kMeterSpanDb;
}

// The meter's display text: a sign, then dB to one decimal, rounded
// ("+17.1", "-96.0", "0.0"); a NaN shows as the floor.
DisplayText meterText(double db) noexcept;

// `right` when takeRight, else `left`, chosen without a branch: which
// channel the meter reads flips at random from block to block, and the
// choice runs in processing calls.
inline float pickChannel(bool takeRight, float left, float right) noexcept {
    std::uint32_t l;
    std::uint32_t r;
    std::memcpy(&l, &left, sizeof l);
    std::memcpy(&r, &right, sizeof r);
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(takeRight);
    const std::uint32_t chosen = (r & mask) | (l & ~mask);
    float value;
    std::memcpy(&value, &chosen, sizeof value);
    return value;
}

struct GainReading {
    float left;   // dB
    float right;  // dB
    // One value for both channels: the one that changes the level more
    // (the larger in magnitude; the left one when they tie).
    float both() const noexcept {
        std::uint32_t l;
        std::uint32_t r;
        std::memcpy(&l, &left, sizeof l);
        std::memcpy(&r, &right, sizeof r);
        return pickChannel((r & 0x7fffffffu) > (l & 0x7fffffffu), left, right);
    }
};

// How a host connects the audio: stereo in and out (every format), or, for
// mono tracks, one input that feeds both channels of the renderer, with a
// stereo output or a mono one (the render's left channel).
enum class ChannelLayout : std::uint8_t { kStereo, kMonoToStereo, kMonoToMono };

constexpr std::uint32_t inputChannels(ChannelLayout layout) noexcept {
    return layout == ChannelLayout::kStereo ? 2u : 1u;
}

constexpr std::uint32_t outputChannels(ChannelLayout layout) noexcept {
    return layout == ChannelLayout::kMonoToMono ? 1u : 2u;
}

class PluginCore {
public:
    // One instance of the plug-in `identity` names (Brimtone, or Brimtone
    // Steady, which renders in fixed blocks). Seeds the noise generators from
    // this thread's draw source.
    explicit PluginCore(const PluginIdentity& identity = kBrimtone) noexcept;
    PluginCore(const PluginCore&) = delete;
    PluginCore& operator=(const PluginCore&) = delete;

    // The value the host has set, which the next block renders with (in
    // fixed blocks: the next block whose first frame comes after the
    // change). Any thread.
    float dryWet() const noexcept { return dryWetValue.load(std::memory_order_relaxed); }
    // Takes a value from a host or a file by the one rule, mendDryWet.
    void setDryWet(float value) noexcept { storeDryWetAsGiven(mendDryWet(value)); }
    // Stores the value exactly as given: what a VST 2.4 host's setParameter
    // is promised (the renderer takes values outside 0..1 as they come).
    void storeDryWetAsGiven(float value) noexcept { dryWetValue.store(value, std::memory_order_relaxed); }

    StateBytes saveState() const noexcept;
    // Takes a saved state by the rule of setDryWet. Fewer than four bytes
    // (or none) change nothing and answer false.
    bool loadState(const void* data, std::size_t size) noexcept;

    const PluginIdentity& identity() const noexcept { return *plugin; }
    // Frames between an input frame and its output (0, or the fixed block),
    // and frames of output that follow the last input frame.
    std::uint32_t latency() const noexcept { return plugin->fixedBlock; }
    std::uint32_t tail() const noexcept { return plugin->fixedBlock; }

    // Returns the processing to where this instance started: unity carried
    // gains, the noise generators' seeds from construction and, in fixed
    // blocks, empty queues. "Dry/Wet" stays. A render after reset() equals
    // the instance's first render of the same input. Not while a block is
    // being processed.
    void reset() noexcept;

    // What a VST 2.4 process call of no frames does: each carried gain
    // becomes the target of a silent block at the current "Dry/Wet" (1 / dry,
    // or 0 when dry is not above 0); the generators stay.
    void settleCarriedGains() noexcept;

    // Renders one stereo block in place or not; n <= 0 renders nothing and
    // changes nothing. No allocation, no lock. In fixed blocks, the output
    // is latency() frames late, whatever blocks the host sends.
    void process(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) noexcept;
    void process(const double* inL, const double* inR, double* outL, double* outR, std::int32_t n) noexcept;

    // The gain meter after the last processing call: the gains of the block
    // whose output holds the call's last frame (for Brimtone the call's own
    // block; in fixed blocks the block being played out, 0 dB while the
    // latency's silence plays). Any thread; no lock.
    GainReading gainMeter() const noexcept;
    // The value of gainMeter().both(), for the processing call of a format
    // that reports it: in all but rare cases one channel is turned into dB,
    // not both.
    float gainMeterBoth() const noexcept;

    // Whether the processing calls publish the meter (they do from
    // construction on). A format or a host that shows no meter turns it off,
    // and the calls skip it. Turned off, the meter reads 0 dB; turned on
    // again, 0 dB until the next block; the same setting again changes
    // nothing. Not while a block is being processed.
    void setGainMeterPublished(bool published) noexcept;

    // How often a format hands the meter to its host in dB (VST3's output
    // parameter changes, CLAP's output events, the LV2 port): in every
    // processing call that holds the first frame of a report interval, a
    // kMeterReportsPerSecond-th of a second counted from the start of the
    // sound (its frame 0 included, so the first call sends it), so about
    // that many times a second at any host block size, and in every call
    // of blocks longer than the interval. Hosts show such values at their
    // display's rate, and turning the meter into dB in every call of a few
    // dozen frames would cost the call several per cent. The meter itself,
    // gainMeter(), follows every call.
    static constexpr double kMeterReportsPerSecond = 60.0;
    // The host's frames per second (a value that is not a positive number
    // leaves 48000, the rate until one is set); any thread.
    void setMeterReportRate(double sampleRate) noexcept;
    // Whether the last processing call is one that sends the meter.
    bool meterReportDue() const noexcept { return reportDue; }

    // The longest block a mono output renders: a host that announces longer
    // blocks gets room for this many (3 MiB), not gigabytes, and its longer
    // mono-output blocks are refused.
    static constexpr std::uint32_t kMonoOutputFrameLimit = 1u << 18;

    // Makes room for the right channel that a mono output drops, for blocks
    // of up to maxFrames (at most kMonoOutputFrameLimit). Allocates: not
    // while processing. False when the memory cannot be had.
    bool reserveMonoOutput(std::uint32_t maxFrames) noexcept;
    // Renders one block into a single output, the left channel of the stereo
    // render. False, with nothing read or written, for a block longer than
    // reserveMonoOutput made room for.
    bool processMonoOutput(const float* inL, const float* inR, float* out, std::int32_t n) noexcept;
    bool processMonoOutput(const double* inL, const double* inR, double* out, std::int32_t n) noexcept;

    // Renders one block from a host's lists of channels (inCount and
    // outCount of them) in `layout`: a mono input feeds both channels of the
    // renderer, a mono output is the render's left channel. False, with
    // nothing read or written, when a list is null, holds fewer channels than
    // the layout or a null one among them, or when a mono output's block is
    // longer than reserveMonoOutput made room for.
    bool process(ChannelLayout layout, float* const* in, std::uint32_t inCount, float* const* out,
                 std::uint32_t outCount, std::int32_t n) noexcept;
    bool process(ChannelLayout layout, double* const* in, std::uint32_t inCount, double* const* out,
                 std::uint32_t outCount, std::int32_t n) noexcept;

private:
    void publishGains(std::array<float, 2> gains) noexcept;
    // Unity gains published, and the report pace from frame 0.
    void startMeterOver() noexcept;
    void countReportFrames(std::int32_t n) noexcept;

    template <typename Sample>
    void render(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::int32_t n) noexcept;
    template <typename Sample>
    bool renderLayout(ChannelLayout layout, Sample* const* in, std::uint32_t inCount, Sample* const* out,
                      std::uint32_t outCount, std::int32_t n) noexcept;

    const PluginIdentity* plugin;
    // "Dry/Wet" as the host set it, written from any thread. The renderer's
    // own copy, state.dryWet, is written only by the processing calls, from
    // this value, before each block they render.
    std::atomic<float> dryWetValue{kDryWetDefault};
    ProcessingState state;
    // The generators' seeds, for reset().
    std::uint32_t seedL;
    std::uint32_t seedR;
    FixedBlockRenderer fixedBlocks;  // used when plugin->fixedBlock is not 0
    // The meter: the left and right linear gains' float bits in one word,
    // so that a reader on another thread never mixes two blocks' values.
    std::atomic<std::uint64_t> meterBits;
    bool meterPublished = true;
    // The report pace: frames in an interval (set from any thread), frames
    // before the next interval starts, whether the last call holds an
    // interval's start.
    std::atomic<std::int64_t> reportInterval{800};
    std::int64_t untilReport = 0;
    bool reportDue = false;
    // Where a mono output's right channel goes.
    std::vector<float> droppedSingle;
    std::vector<double> droppedDouble;
};

}  // namespace brimtone
