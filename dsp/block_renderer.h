// The block renderer: rides each channel's gain towards full scale, limits the
// result to +-1.0 and mixes it with the input under "Dry/Wet".
#pragma once

#include <cstdint>

#include "dsp/processing_state.h"

namespace brimtone {

// Renders one stereo block of n samples (n <= 0 renders nothing but still
// resets the carried gains). Outputs may be the inputs. The 32-bit version
// adds a floating-point dither far below the float's own step; the 64-bit
// version writes the mix unchanged. Allocates nothing and takes no lock.
void renderBlock(ProcessingState& state, const float* inL, const float* inR, float* outL, float* outR,
                 std::int32_t n) noexcept;
void renderBlock(ProcessingState& state, const double* inL, const double* inR, double* outL, double* outR,
                 std::int32_t n) noexcept;

// The renderer is compiled for several instruction sets; all of them give
// the same bits. By default each call uses the fastest one this processor
// supports. Tests and benchmarks may force one to check or measure it.
enum class RenderPath : int {
    kAutomatic = 0,  // the fastest supported path
    kPortable,       // the compiler's baseline instruction set, always there
    kAvx2,           // x86-64 with AVX2 and FMA
    kAvx512,         // x86-64 with AVX-512 (F, DQ, VL, BW)
    kNeon,           // aarch64's NEON, always there on aarch64
    kSimd128,        // WebAssembly SIMD128, in a module built with it
};

// True when the path is compiled in and this processor can run it.
bool renderPathAvailable(RenderPath path) noexcept;

// Makes every following call use `path` (kAutomatic restores the default).
// Returns false, and changes nothing, when the path is not available.
bool forceRenderPath(RenderPath path) noexcept;

// The path the next call will take.
RenderPath activeRenderPath() noexcept;

const char* renderPathName(RenderPath path) noexcept;

// Block constants derived from "Dry/Wet" and the block length.
struct MixShares {
    double wet;
    double dry;
};

// wet = 1 - (1 - A)^3 with the cube correctly rounded, then dry = 1 - wet.
MixShares mixShares(float dryWet) noexcept;

// The number of samples at the end of a block that may lower its starting
// gain: n * 0.16180339887498948, truncated toward zero.
std::int32_t tailLength(std::int32_t n) noexcept;

}  // namespace brimtone
