// The format-neutral plug-in: identity, the one parameter, the four-byte
// state, creation and processing. Every plug-in format is a thin adapter over
// this class, so every format sounds, saves and answers the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dsp/processing_state.h"

namespace brimtone {

// Who we are, as every format announces it.
inline constexpr std::string_view kPluginName = "Brimtone";
inline constexpr std::string_view kVendorName = "marrowlynx";
inline constexpr std::string_view kProductName = "marrowlynx Brimtone";
inline constexpr std::string_view kVersionText = BRIMTONE_VERSION_TEXT;
// The version as one number: major * 1000 + minor * 100 + patch * 10.
inline constexpr std::int32_t kVendorVersion =
    BRIMTONE_VERSION_MAJOR * 1000 + BRIMTONE_VERSION_MINOR * 100 + BRIMTONE_VERSION_PATCH * 10;
// The four characters 'brmt', first character in the most significant byte.
inline constexpr std::uint32_t kUniqueId = 0x62726d74u;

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

// What a value from outside becomes when it must be a valid "Dry/Wet":
// below 0 or NaN gives 0, above 1 gives 1.
float mendDryWet(float value) noexcept;

// The saved state: the "Dry/Wet" float's four bytes, in the machine's order.
inline constexpr std::size_t kStateSize = sizeof(float);
using StateBytes = std::array<std::uint8_t, kStateSize>;

class PluginCore {
public:
    // Seeds the noise generators from this thread's draw source.
    PluginCore() noexcept = default;
    PluginCore(const PluginCore&) = delete;
    PluginCore& operator=(const PluginCore&) = delete;

    // The value the renderer reads at the start of its next block. Any thread.
    float dryWet() const noexcept { return state.dryWet.load(std::memory_order_relaxed); }
    // Stores the value as given, as a VST 2.4 host's setParameter does.
    void setDryWet(float value) noexcept { state.dryWet.store(value, std::memory_order_relaxed); }
    // Stores the value mended into 0..1: for values that come from formats
    // or files that may carry anything.
    void setDryWetMended(float value) noexcept { setDryWet(mendDryWet(value)); }

    StateBytes saveState() const noexcept;
    // Takes a saved state: a NaN stores 0, out-of-range values are clamped.
    // Fewer than four bytes (or none) change nothing and answer false.
    bool loadState(const void* data, std::size_t size) noexcept;

    // Renders one stereo block in place or not; n <= 0 renders nothing and
    // resets the carried gains. No allocation, no lock.
    void process(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) noexcept;
    void process(const double* inL, const double* inR, double* outL, double* outR, std::int32_t n) noexcept;

private:
    ProcessingState state;
};

}  // namespace brimtone
