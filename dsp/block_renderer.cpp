// GCC 12 reports its own AVX-512 intrinsics' deliberately undefined
// operands as "may be used uninitialized" once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "dsp/block_renderer.h"

#include <atomic>
#include <type_traits>

#include "dsp/exact_math.h"
#include "dsp/render_kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#define BRIMTONE_X86_PATHS 1
#include "dsp/generator_lookahead.h"
#include "dsp/render_avx2.h"
#else
#define BRIMTONE_X86_PATHS 0
#endif

// NEON on aarch64 and SIMD128 in WebAssembly are part of the baseline where
// they are compiled in: no run-time check, and no target attribute.
#include "dsp/render128.h"
#if defined(__aarch64__)
#define BRIMTONE_NEON_PATH 1
#else
#define BRIMTONE_NEON_PATH 0
#endif
#if defined(__wasm_simd128__)
#define BRIMTONE_SIMD128_PATH 1
#else
#define BRIMTONE_SIMD128_PATH 0
#endif

namespace brimtone {

namespace {

using kernel::Shares;

// One entry point per instruction set and sample type. Each one inlines the
// whole kernel, so its loops are compiled (and vectorised) for that set.
// The portable path uses the compiler's baseline instruction set.
void renderPortable(ProcessingState& state, const float* inL, const float* inR, float* outL, float* outR,
                    std::int32_t n, Shares shares, std::int32_t tailLen) noexcept {
    kernel::renderBlockWith<kernel::PlainSelect>(state, inL, inR, outL, outR, n, shares, tailLen);
}

void renderPortable(ProcessingState& state, const double* inL, const double* inR, double* outL, double* outR,
                    std::int32_t n, Shares shares, std::int32_t tailLen) noexcept {
    kernel::renderBlockWith<kernel::PlainSelect>(state, inL, inR, outL, outR, n, shares, tailLen);
}

#if BRIMTONE_X86_PATHS
// The AVX-512 path computes the generator states a window at a
// time (see generator_lookahead.h), then renders the window chunk by chunk.
// The right generator's walk runs one chunk ahead of the chunk being
// rendered: the walk is a short serial chain and the render wide independent
// work, and in this order the processor overlaps the two. (For 64-bit
// samples in windows of up to 32 samples, walking the whole window first
// measured faster on AVX-512.) terms and walk are
// the path's windowTerms and walkChunk functions, isa its target attribute
// (empty where the instruction set is the baseline). (A macro, because every
// function on the way must carry the path's target attribute.)
#define BRIMTONE_WINDOWED_RENDER(name, isa, windowTerms, walkChunk)                                                   \
    template <typename Sample>                                                                                         \
    inline __attribute__((always_inline)) isa void name##Windowed(                                                     \
        ProcessingState& state, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::int32_t n,      \
        Shares shares, std::int32_t tailLen) noexcept {                                                                \
        using kernel::kChunk;                                                                                          \
        using lookahead::kWindow;                                                                                      \
        using Choice = kernel::MaskSelect;                                                                             \
        const kernel::ChannelPlan left = kernel::planChannel<Choice>(inL, n, tailLen, state.gainL, shares.dry);        \
        const kernel::ChannelPlan right = kernel::planChannel<Choice>(inR, n, tailLen, state.gainR, shares.dry);       \
        std::uint32_t noiseL = state.noiseL;                                                                           \
        std::uint32_t noiseR = state.noiseR;                                                                           \
        std::uint32_t statesL[lookahead::kSegment + 1];                                                               \
        std::uint32_t statesR[kWindow + 1];                                                                           \
        std::uint32_t terms[lookahead::kSegment + 1];                                                                 \
        for (std::int32_t window = 0; window < n; window += kWindow) {                                                 \
            const std::int32_t len = n - window < kWindow ? n - window : kWindow;                                      \
            windowTerms(noiseL, noiseR, statesL, terms, len);                                                          \
            statesR[0] = noiseR;                                                                                       \
            /* The walk one chunk ahead of the render, or for 64-bit samples */                                       \
            /* in short windows the whole window's walk first. */                                                      \
            const bool ahead = std::is_same_v<Sample, float> || len > 2 * kChunk;                                      \
            const std::int32_t walkFirst = ahead ? (len < kChunk ? len : kChunk) : len;                                \
            int skipped = 0;                                                                                           \
            for (std::int32_t i = 0; i < walkFirst; i += kChunk) {                                                     \
                skipped = walkChunk(statesL, terms, statesR, i, walkFirst - i < kChunk ? walkFirst - i : kChunk,       \
                                    skipped);                                                                          \
            }                                                                                                          \
            /* Whole chunks with a constant length, so that their loops have */                                      \
            /* fixed trip counts; then the rest. */                                                                    \
            std::int32_t i = 0;                                                                                        \
            for (; i + kChunk <= len; i += kChunk) {                                                                   \
                const std::int32_t next = i + kChunk;                                                                  \
                if (ahead && next < len) {                                                                             \
                    skipped = walkChunk(statesL, terms, statesR, next, len - next < kChunk ? len - next : kChunk,      \
                                        skipped);                                                                      \
                }                                                                                                      \
                kernel::renderChunk<Choice>(inL, inR, outL, outR, window + i, kChunk, statesL + i, statesR + i, left,  \
                                            right, shares);                                                            \
            }                                                                                                          \
            if (i < len) {                                                                                             \
                kernel::renderChunk<Choice>(inL, inR, outL, outR, window + i, len - i, statesL + i, statesR + i, left, \
                                            right, shares);                                                            \
            }                                                                                                          \
            noiseL = statesL[len];                                                                                     \
            noiseR = statesR[len];                                                                                     \
        }                                                                                                              \
        state.noiseL = noiseL;                                                                                         \
        state.noiseR = noiseR;                                                                                         \
        state.gainL = left.target;                                                                                     \
        state.gainR = right.target;                                                                                    \
    }                                                                                                                  \
    isa void name(ProcessingState& state, const float* inL, const float* inR,                                         \
                                              float* outL, float* outR, std::int32_t n, Shares shares,                 \
                                              std::int32_t tailLen) noexcept {                                         \
        name##Windowed(state, inL, inR, outL, outR, n, shares, tailLen);                                               \
    }                                                                                                                  \
    isa void name(ProcessingState& state, const double* inL, const double* inR,                                       \
                                              double* outL, double* outR, std::int32_t n, Shares shares,               \
                                              std::int32_t tailLen) noexcept {                                         \
        name##Windowed(state, inL, inR, outL, outR, n, shares, tailLen);                                               \
    }

static_assert(lookahead::kWindow % kernel::kChunk == 0, "windows hold whole chunks");
BRIMTONE_WINDOWED_RENDER(renderAvx512, __attribute__((target(BRIMTONE_AVX512_TARGET))), lookahead::windowTermsAvx512,
                         lookahead::walkChunkAvx512)
#undef BRIMTONE_WINDOWED_RENDER
#endif

#if BRIMTONE_LOOKAHEAD128
// The NEON and SIMD128 paths: render128.h, written as the AVX2 path is; a
// NaN "Dry/Wet" takes the portable kernel there too.
template <typename Sample>
void render128Block(ProcessingState& state, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                    std::int32_t n, Shares shares, std::int32_t tailLen) noexcept {
    if (shares.wet != shares.wet) {
        renderPortable(state, inL, inR, outL, outR, n, shares, tailLen);
        return;
    }
    render128::renderBlock(state, inL, inR, outL, outR, n, shares, tailLen);
}

void render128(ProcessingState& state, const float* inL, const float* inR, float* outL, float* outR, std::int32_t n,
               Shares shares, std::int32_t tailLen) noexcept {
    render128Block(state, inL, inR, outL, outR, n, shares, tailLen);
}

void render128(ProcessingState& state, const double* inL, const double* inR, double* outL, double* outR,
               std::int32_t n, Shares shares, std::int32_t tailLen) noexcept {
    render128Block(state, inL, inR, outL, outR, n, shares, tailLen);
}
#endif

#if BRIMTONE_X86_PATHS
// The AVX2 path has its own render loop, written with intrinsics (see
// render_avx2.h). A NaN "Dry/Wet" makes every output sample the wet share's
// NaN: that rare block takes the portable kernel, which states it, so that
// the vector loop needs no select for it.
template <typename Sample>
__attribute__((target(BRIMTONE_AVX2_TARGET))) void renderAvx2Block(ProcessingState& state, const Sample* inL,
                                                                   const Sample* inR, Sample* outL, Sample* outR,
                                                                   std::int32_t n, Shares shares,
                                                                   std::int32_t tailLen) noexcept {
    if (shares.wet != shares.wet) {
        renderPortable(state, inL, inR, outL, outR, n, shares, tailLen);
        return;
    }
    avx2::renderBlock(state, inL, inR, outL, outR, n, shares, tailLen);
}

__attribute__((target(BRIMTONE_AVX2_TARGET))) void renderAvx2(ProcessingState& state, const float* inL,
                                                              const float* inR, float* outL, float* outR,
                                                              std::int32_t n, Shares shares,
                                                              std::int32_t tailLen) noexcept {
    renderAvx2Block(state, inL, inR, outL, outR, n, shares, tailLen);
}

__attribute__((target(BRIMTONE_AVX2_TARGET))) void renderAvx2(ProcessingState& state, const double* inL,
                                                              const double* inR, double* outL, double* outR,
                                                              std::int32_t n, Shares shares,
                                                              std::int32_t tailLen) noexcept {
    renderAvx2Block(state, inL, inR, outL, outR, n, shares, tailLen);
}
#endif

std::atomic<int> forcedPath{static_cast<int>(RenderPath::kAutomatic)};

bool processorSupports(RenderPath path) noexcept {
    switch (path) {
        case RenderPath::kAutomatic:
        case RenderPath::kPortable:
            return true;
#if BRIMTONE_X86_PATHS
        case RenderPath::kAvx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case RenderPath::kAvx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
#else
        case RenderPath::kAvx2:
        case RenderPath::kAvx512:
            return false;
#endif
        case RenderPath::kNeon:
            return BRIMTONE_NEON_PATH != 0;
        case RenderPath::kSimd128:
            return BRIMTONE_SIMD128_PATH != 0;
    }
    return false;
}

RenderPath fastestPath() noexcept {
    // The processor does not change under a running program, so a racing
    // first call at worst works this out twice with the same answer.
    static std::atomic<int> detected{-1};
    int path = detected.load(std::memory_order_relaxed);
    if (path < 0) {
        RenderPath best = RenderPath::kPortable;
        if (BRIMTONE_NEON_PATH) {
            best = RenderPath::kNeon;
        } else if (BRIMTONE_SIMD128_PATH) {
            best = RenderPath::kSimd128;
        } else if (processorSupports(RenderPath::kAvx512)) {
            best = RenderPath::kAvx512;
        } else if (processorSupports(RenderPath::kAvx2)) {
            best = RenderPath::kAvx2;
        }
        path = static_cast<int>(best);
        detected.store(path, std::memory_order_relaxed);
    }
    return static_cast<RenderPath>(path);
}

template <typename Sample>
void render(ProcessingState& state, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
            std::int32_t n) noexcept {
    // The shares depend on "Dry/Wet" alone: recompute them only when its
    // bits change (NaN payloads included, so the result is the same).
    const float dryWet = state.dryWet.load(std::memory_order_relaxed);
    const auto key = __builtin_bit_cast(std::uint32_t, dryWet);
    if (key != state.sharesKey) {
        const MixShares mix = mixShares(dryWet);
        state.sharesKey = key;
        state.sharesWet = mix.wet;
        state.sharesDry = mix.dry;
    }
    const Shares shares{state.sharesWet, state.sharesDry};
    const std::int32_t tailLen = tailLength(n);
    switch (activeRenderPath()) {
#if BRIMTONE_X86_PATHS
        case RenderPath::kAvx512:
            renderAvx512(state, inL, inR, outL, outR, n, shares, tailLen);
            return;
        case RenderPath::kAvx2:
            renderAvx2(state, inL, inR, outL, outR, n, shares, tailLen);
            return;
#endif
#if BRIMTONE_LOOKAHEAD128
        case RenderPath::kNeon:
        case RenderPath::kSimd128:
            render128(state, inL, inR, outL, outR, n, shares, tailLen);
            return;
#endif
        default:
            renderPortable(state, inL, inR, outL, outR, n, shares, tailLen);
            return;
    }
}

}  // namespace

bool renderPathAvailable(RenderPath path) noexcept {
    return processorSupports(path);
}

bool forceRenderPath(RenderPath path) noexcept {
    if (!renderPathAvailable(path)) {
        return false;
    }
    forcedPath.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

RenderPath activeRenderPath() noexcept {
    const auto forced = static_cast<RenderPath>(forcedPath.load(std::memory_order_relaxed));
    return forced == RenderPath::kAutomatic ? fastestPath() : forced;
}

const char* renderPathName(RenderPath path) noexcept {
    switch (path) {
        case RenderPath::kAutomatic: return "automatic";
        case RenderPath::kPortable: return "portable";
        case RenderPath::kAvx2: return "avx2";
        case RenderPath::kAvx512: return "avx512";
        case RenderPath::kNeon: return "neon";
        case RenderPath::kSimd128: return "simd128";
    }
    return "unknown";
}

MixShares mixShares(float dryWet) noexcept {
    const double a = widenAsOnX86(dryWet);
    if (a != a) {
        // A NaN passes through every step on x86: both shares are it. Stated
        // here, since WebAssembly leaves a NaN result's bits to the engine.
        return MixShares{a, a};
    }
    const double wet = 1.0 - cubeRounded(1.0 - a);
    return MixShares{wet, 1.0 - wet};
}

std::int32_t tailLength(std::int32_t n) noexcept {
    return static_cast<std::int32_t>(static_cast<double>(n) * kernel::kTailFraction);
}

void renderBlock(ProcessingState& state, const float* inL, const float* inR, float* outL, float* outR,
                 std::int32_t n) noexcept {
    render(state, inL, inR, outL, outR, n);
}

void renderBlock(ProcessingState& state, const double* inL, const double* inR, double* outL, double* outR,
                 std::int32_t n) noexcept {
    render(state, inL, inR, outL, outR, n);
}

}  // namespace brimtone
