// Nanoseconds per stereo frame of the production renderer (every compiled
// instruction-set path), of the plain reference renderer, and of a loop that
// does nothing but the generator pair advance, which is the serial part of
// the render pass that no amount of vectorisation removes. After the run, a
// table gives each renderer's time as a multiple of that chain.
//
// By default every benchmark runs 9 times and the medians are reported;
// pass --benchmark_repetitions etc. to override.
// GCC 12 reports its own AVX-512 intrinsics' deliberately undefined
// operands as "may be used uninitialized" once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/plugin_core.h"
#include "dsp/block_renderer.h"
#include "dsp/fixed_block_renderer.h"
#include "dsp/generator_jump.h"
#include "dsp/render_kernel.h"
#include "dsp/processing_state.h"
#include "reference_renderer.h"

#if defined(BRIMTONE_VST3_PATH)
#include "hostkit/vst3_host.h"
#endif
#if defined(BRIMTONE_CLAP_PATH)
#include "hostkit/clap_host.h"
#endif
#if defined(BRIMTONE_VST2_PATH)
#include "hostkit/vst2_host.h"
#endif
#if defined(BRIMTONE_LV2_PLUGIN_PATH)
#include "hostkit/lv2_host.h"
#endif

#if defined(__x86_64__) || defined(__i386__)
#define BRIMTONE_BENCH_X86 1
#include "dsp/generator_lookahead.h"
#include "dsp/render_avx2.h"
#else
#define BRIMTONE_BENCH_X86 0
#endif
#include "dsp/render128.h"

namespace {

using brimtone::ProcessingState;
using brimtone::RenderPath;

constexpr std::int32_t kBlockSizes[] = {32, 512, 4096};
constexpr std::size_t kSignalLength = std::size_t{1} << 16;
constexpr float kDryWet = 0.7f;
constexpr std::uint32_t kDryWetId = 0;  // the parameter's ID in VST3 and CLAP
constexpr double kTwoPi = 6.283185307179586;

// A few seconds of music-like stereo material: decaying partials with noise,
// phrases of different loudness and a short stretch of digital silence.
template <typename Sample>
struct Signal {
    std::vector<Sample> left;
    std::vector<Sample> right;

    Signal() : left(kSignalLength), right(kSignalLength) {
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        for (std::size_t k = 0; k < kSignalLength; ++k) {
            const double t = static_cast<double>(k) / 48000.0;
            const double phrase = 0.2 + 0.7 * std::fabs(std::sin(2.1 * t));
            const double envelope = std::exp(-6.0 * std::fmod(t, 0.5));
            const bool silent = k % 20000 < 700;
            const double l = phrase * envelope * (0.6 * std::sin(kTwoPi * 220.0 * t) + 0.2 * std::sin(kTwoPi * 661.0 * t)) +
                             0.05 * noise(rng);
            const double r = phrase * envelope * (0.5 * std::sin(kTwoPi * 330.0 * t + 0.3) + 0.25 * std::sin(kTwoPi * 97.0 * t)) +
                             0.05 * noise(rng);
            left[k] = silent ? Sample(0) : static_cast<Sample>(l);
            right[k] = silent ? Sample(0) : static_cast<Sample>(r);
        }
    }
};

template <typename Sample>
const Signal<Sample>& signal() {
    static const Signal<Sample> s;
    return s;
}

// Walks through the signal block by block, wrapping around.
class BlockCursor {
public:
    explicit BlockCursor(std::int32_t blockSize) : n(static_cast<std::size_t>(blockSize)) {}
    std::size_t next() {
        const std::size_t at = offset;
        offset += n;
        if (offset + n > kSignalLength) {
            offset = 0;
        }
        return at;
    }

private:
    std::size_t n;
    std::size_t offset = 0;
};

void setFrameCounter(benchmark::State& state, std::int32_t n) {
    const auto frames = static_cast<double>(state.iterations()) * n;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["ns_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The serial part alone: one pair advance per frame, nothing else.
void chain(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::uint32_t left = 0u - 41u;
    std::uint32_t right = 0u - 18467u;
    for (auto _ : state) {
        for (std::int32_t k = 0; k < n; ++k) {
            brimtone::advancePair(left, right);
        }
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    setFrameCounter(state, n);
}

// The generator part of a path alone: the states of both generators around
// every sample of a block, window by window, as the renderer computes them,
// and nothing else. Its distance to the whole renderer is the mixing work;
// its distance to the chain is what computing ahead saves.
struct GeneratorWindows {
    std::uint32_t statesL[brimtone::lookahead::kSegment + 1];
    std::uint32_t statesR[brimtone::lookahead::kWindow + 1];
    std::uint32_t terms[brimtone::lookahead::kSegment + 1];
};

// The portable path steps the pair sample by sample, chunk by chunk.
void generatorsPortable(std::uint32_t& left, std::uint32_t& right, GeneratorWindows& w, std::int32_t n) {
    namespace kernel = brimtone::kernel;
    for (std::int32_t first = 0; first < n; first += kernel::kChunk) {
        kernel::advanceChunk(left, right, w.statesL, w.statesR, n - first < kernel::kChunk ? n - first : kernel::kChunk);
        benchmark::DoNotOptimize(w.statesR);
    }
}

// The spans' generator terms of the AVX2, NEON and SIMD128 paths.
struct SpanStates {
    alignas(32) std::uint32_t statesL[brimtone::lookahead::kSpanStates];
    alignas(32) std::uint32_t terms[brimtone::lookahead::kSpanTerms];
};

#if BRIMTONE_BENCH_X86
// The AVX2 path's generators: span by span, the bulk terms and the walk
// (the mix picks the right generator's states from what the walk visited
// only in the chunks that need them).

__attribute__((target(BRIMTONE_AVX2_TARGET))) void generatorsAvx2(std::uint32_t& left, std::uint32_t& right,
                                                                  SpanStates& w, std::int32_t n) {
    using namespace brimtone::lookahead;
    for (std::int32_t span = 0; span < n; span += kSpan) {
        const int len = n - span < kSpan ? n - span : kSpan;
        spanTermsAvx2(left, right, w.statesL, w.terms, len);
        int skipped = 0;
        for (int first = 0; first < len; first += kChunk) {
            const brimtone::avx2::ChunkWalk walk =
                first + kChunk <= len ? brimtone::avx2::walkChunk<true>(w.statesL, w.terms, first, kChunk, skipped)
                                      : brimtone::avx2::walkChunk<false>(w.statesL, w.terms, first, len - first,
                                                                         skipped);
            benchmark::DoNotOptimize(walk);
        }
        left = w.statesL[len];
        right = spanEndStateAvx2(w.terms, len, skipped);
    }
}

__attribute__((target(BRIMTONE_AVX512_TARGET))) void generatorsAvx512(std::uint32_t& left, std::uint32_t& right,
                                                                      GeneratorWindows& w, std::int32_t n) {
    using namespace brimtone::lookahead;
    for (std::int32_t window = 0; window < n; window += kWindow) {
        const int len = n - window < kWindow ? n - window : kWindow;
        windowTermsAvx512(left, right, w.statesL, w.terms, len);
        w.statesR[0] = right;
        int skipped = 0;
        for (int first = 0; first < len; first += kChunk) {
            skipped = walkChunkAvx512(w.statesL, w.terms, w.statesR, first, len - first < kChunk ? len - first : kChunk,
                                   skipped);
        }
        left = w.statesL[len];
        right = w.statesR[len];
        benchmark::DoNotOptimize(w.statesR);
    }
}
#endif

#if BRIMTONE_LOOKAHEAD128
// NEON or SIMD128, whichever this build has, as the AVX2 path's.
void generators128(std::uint32_t& left, std::uint32_t& right, SpanStates& w, std::int32_t n) {
    using namespace brimtone::lookahead;
    namespace render128 = brimtone::render128;
    for (std::int32_t span = 0; span < n; span += kSpan) {
        const int len = n - span < kSpan ? n - span : kSpan;
        spanTerms128(left, right, w.statesL, w.terms, len);
        int skipped = 0;
        for (int first = 0; first < len; first += kChunk) {
            const render128::ChunkWalk walk =
                first + kChunk <= len ? render128::walkChunk<true>(w.statesL, w.terms, first, kChunk, skipped)
                                      : render128::walkChunk<false>(w.statesL, w.terms, first, len - first, skipped);
            benchmark::DoNotOptimize(walk);
        }
        left = w.statesL[len];
        right = spanEndState128(w.terms, len, skipped);
    }
}
#endif

void generators(benchmark::State& state, RenderPath path) {
    if (!brimtone::renderPathAvailable(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    GeneratorWindows windows;
    SpanStates spans;
    std::uint32_t left = 0u - 41u;
    std::uint32_t right = 0u - 18467u;
    for (auto _ : state) {
        switch (path) {
#if BRIMTONE_BENCH_X86
            case RenderPath::kAvx512: generatorsAvx512(left, right, windows, n); break;
            case RenderPath::kAvx2: generatorsAvx2(left, right, spans, n); break;
#endif
#if BRIMTONE_LOOKAHEAD128
            case RenderPath::kNeon:
            case RenderPath::kSimd128: generators128(left, right, spans, n); break;
#endif
            default: generatorsPortable(left, right, windows, n); break;
        }
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    setFrameCounter(state, n);
}

template <typename Sample>
void production(benchmark::State& state, RenderPath path) {
    if (!brimtone::forceRenderPath(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    const Signal<Sample>& in = signal<Sample>();
    std::vector<Sample> outL(static_cast<std::size_t>(n));
    std::vector<Sample> outR(static_cast<std::size_t>(n));
    ProcessingState processing;
    processing.dryWet = kDryWet;
    BlockCursor cursor(n);
    for (auto _ : state) {
        const std::size_t at = cursor.next();
        brimtone::renderBlock(processing, in.left.data() + at, in.right.data() + at, outL.data(), outR.data(), n);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    brimtone::forceRenderPath(RenderPath::kAutomatic);
    setFrameCounter(state, n);
}

// The gain meter's cost, side by side in one instance with the same buffers:
// the timing alternates between a stretch of process calls with the meter
// and a stretch without it (which one comes first alternates too), and each
// stretch is timed on its own, so that a change of load, of clock speed or
// of memory placement touches both alike. `call(meter)` makes one process
// call, with the meter or without. The benchmark's time is that of the calls
// with the meter; its counter meter_percent is how much longer they took
// than the calls without, in the same repetition.
template <typename Call>
void timeMeterPair(benchmark::State& state, std::int32_t n, Call&& call) {
    using Clock = std::chrono::steady_clock;
    const std::int32_t callsPerStretch = std::max(1, 2048 / n);
    double with = 0.0;
    double without = 0.0;
    bool meterFirst = true;
    for (auto _ : state) {
        double withThisTime = 0.0;
        for (const bool meter : {meterFirst, !meterFirst}) {
            const Clock::time_point start = Clock::now();
            for (std::int32_t i = 0; i < callsPerStretch; ++i) {
                call(meter);
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            (meter ? with : without) += seconds;
            withThisTime = meter ? seconds : withThisTime;
        }
        meterFirst = !meterFirst;
        state.SetIterationTime(withThisTime);
    }
    const double frames = static_cast<double>(state.iterations()) * callsPerStretch * n;
    state.counters["ns_per_frame"] = benchmark::Counter(with * 1e9 / frames);
    state.counters["ns_per_frame_without"] = benchmark::Counter(without * 1e9 / frames);
    state.counters["meter_percent"] = benchmark::Counter((with / without - 1.0) * 100.0);
}

// The plug-in core's process call with the meter published after every
// block, and the same call with it turned off, as a format that shows no
// meter has it.
template <typename Sample>
void meterCore(benchmark::State& state, const brimtone::PluginIdentity* plugin) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const Signal<Sample>& in = signal<Sample>();
    std::vector<Sample> outL(static_cast<std::size_t>(n));
    std::vector<Sample> outR(static_cast<std::size_t>(n));
    brimtone::PluginCore core(*plugin);
    core.setDryWet(kDryWet);
    BlockCursor cursor(n);
    timeMeterPair(state, n, [&](bool meter) {
        const std::size_t at = cursor.next();
        core.setGainMeterPublished(meter);
        core.process(in.left.data() + at, in.right.data() + at, outL.data(), outR.data(), n);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    });
}

template <typename Sample>
void reference(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const Signal<Sample>& in = signal<Sample>();
    std::vector<Sample> outL(static_cast<std::size_t>(n));
    std::vector<Sample> outR(static_cast<std::size_t>(n));
    brimtone::reference::State processing = brimtone::reference::firstInstanceState();
    processing.dryWet = kDryWet;
    BlockCursor cursor(n);
    for (auto _ : state) {
        const std::size_t at = cursor.next();
        brimtone::reference::renderBlock(processing, in.left.data() + at, in.right.data() + at, outL.data(), outR.data(), n);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    setFrameCounter(state, n);
}

// The portable path's mixing alone: analysis, gain ramp, limit, mix (and the
// 32-bit dither) with the generator states already known, compiled as the
// portable path is. Beside generators_portable and the chain it shows how the
// portable renderer's time divides.
// The mixing of one block with the generator states already known, on the
// portable path (scalar) or on the AVX-512 path (vectorised).
template <typename Choice, typename Sample>
inline __attribute__((always_inline)) void mixBlock(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                                                    std::int32_t n, std::int32_t tailLen, const std::uint32_t* statesL,
                                                    const std::uint32_t* statesR, brimtone::kernel::Shares shares,
                                                    double& gainL, double& gainR) {
    namespace kernel = brimtone::kernel;
    const kernel::ChannelPlan planL = kernel::planChannel<Choice>(inL, n, tailLen, gainL, shares.dry);
    const kernel::ChannelPlan planR = kernel::planChannel<Choice>(inR, n, tailLen, gainR, shares.dry);
    for (std::int32_t first = 0; first < n; first += kernel::kChunk) {
        const std::int32_t len = n - first < kernel::kChunk ? n - first : kernel::kChunk;
        benchmark::DoNotOptimize(statesL);
        kernel::renderChunk<Choice>(inL, inR, outL, outR, first, len, statesL, statesR, planL, planR, shares);
    }
    gainL = planL.target;
    gainR = planR.target;
}

template <typename Sample>
void mixBlockPortable(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::int32_t n,
                      std::int32_t tailLen, const std::uint32_t* statesL, const std::uint32_t* statesR,
                      brimtone::kernel::Shares shares, double& gainL, double& gainR) {
    mixBlock<brimtone::kernel::PlainSelect>(inL, inR, outL, outR, n, tailLen, statesL, statesR, shares, gainL, gainR);
}

#if BRIMTONE_BENCH_X86
template <typename Sample>
__attribute__((target(BRIMTONE_AVX512_TARGET))) void mixBlockAvx512(const Sample* inL, const Sample* inR,
                                                                    Sample* outL, Sample* outR, std::int32_t n,
                                                                    std::int32_t tailLen,
                                                                    const std::uint32_t* statesL,
                                                                    const std::uint32_t* statesR,
                                                                    brimtone::kernel::Shares shares, double& gainL,
                                                                    double& gainR) {
    mixBlock<brimtone::kernel::MaskSelect>(inL, inR, outL, outR, n, tailLen, statesL, statesR, shares, gainL, gainR);
}

// The AVX2 path's mixing: its own analysis and chunk loop (render_avx2.h),
// with the generator terms of a span and the walk of its first chunk made
// once, before the timing.
template <typename Sample>
__attribute__((target(BRIMTONE_AVX2_TARGET))) void mixBlockAvx2(const Sample* inL, const Sample* inR, Sample* outL,
                                                                Sample* outR, std::int32_t n, std::int32_t tailLen,
                                                                const SpanStates& span,
                                                                const brimtone::avx2::ChunkWalk& walk,
                                                                brimtone::kernel::Shares shares, double& gainL,
                                                                double& gainR) {
    namespace avx2 = brimtone::avx2;
    brimtone::kernel::ChannelPlan planL;
    brimtone::kernel::ChannelPlan planR;
    avx2::planPair(inL, inR, n, tailLen, gainL, gainR, shares.dry, planL, planR);
    const avx2::ChannelConstants left = avx2::channelConstants(planL);
    const avx2::ChannelConstants right = avx2::channelConstants(planR);
    const avx2::MixConstants mix{_mm256_set1_pd(shares.wet), _mm256_set1_pd(shares.dry)};
    for (std::int32_t first = 0; first < n; first += avx2::kChunk) {
        benchmark::DoNotOptimize(span.statesL);
        if (first + avx2::kChunk <= n) {
            avx2::renderChunk(inL + first, inR + first, outL + first, outR + first, first, 0, span.statesL,
                              span.terms, walk, left, right, mix);
        } else {
            avx2::renderPartialChunk(inL + first, inR + first, outL + first, outR + first, first, 0, n - first,
                                     span.statesL, span.terms, walk, left, right, mix);
        }
    }
    gainL = planL.target;
    gainR = planR.target;
}

__attribute__((target(BRIMTONE_AVX2_TARGET))) brimtone::avx2::ChunkWalk firstWalkAvx2(SpanStates& span) {
    brimtone::lookahead::spanTermsAvx2(0u - 41u, 0u - 18467u, span.statesL, span.terms, brimtone::avx2::kChunk);
    int skipped = 0;
    return brimtone::avx2::walkChunk<true>(span.statesL, span.terms, 0, brimtone::avx2::kChunk, skipped);
}
#endif

#if BRIMTONE_LOOKAHEAD128
// The NEON or SIMD128 path's mixing, as the AVX2 path's.
template <typename Sample>
void mixBlock128(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::int32_t n,
                 std::int32_t tailLen, const SpanStates& span, const brimtone::render128::ChunkWalk& walk,
                 brimtone::kernel::Shares shares, double& gainL, double& gainR) {
    namespace render128 = brimtone::render128;
    brimtone::kernel::ChannelPlan planL;
    brimtone::kernel::ChannelPlan planR;
    render128::planPair(inL, inR, n, tailLen, gainL, gainR, shares.dry, planL, planR);
    const render128::ChannelConstants left = render128::channelConstants(planL);
    const render128::ChannelConstants right = render128::channelConstants(planR);
    const render128::MixConstants mix{render128::splatD(shares.wet), render128::splatD(shares.dry), shares.wet};
    for (std::int32_t first = 0; first < n; first += render128::kChunk) {
        benchmark::DoNotOptimize(span.statesL);
        if (first + render128::kChunk <= n) {
            render128::renderChunk(inL + first, inR + first, outL + first, outR + first, first, 0, span.statesL,
                                   span.terms, walk, left, right, mix);
        } else {
            render128::renderPartialChunk(inL + first, inR + first, outL + first, outR + first, first, 0, n - first,
                                          span.statesL, span.terms, walk, left, right, mix);
        }
    }
    gainL = planL.target;
    gainR = planR.target;
}

brimtone::render128::ChunkWalk firstWalk128(SpanStates& span) {
    brimtone::lookahead::spanTerms128(0u - 41u, 0u - 18467u, span.statesL, span.terms, brimtone::render128::kChunk);
    int skipped = 0;
    return brimtone::render128::walkChunk<true>(span.statesL, span.terms, 0, brimtone::render128::kChunk, skipped);
}
#endif

template <typename Sample>
void mixing(benchmark::State& state, RenderPath path) {
    namespace kernel = brimtone::kernel;
    if (!brimtone::renderPathAvailable(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    const Signal<Sample>& in = signal<Sample>();
    std::vector<Sample> outL(static_cast<std::size_t>(n));
    std::vector<Sample> outR(static_cast<std::size_t>(n));
    std::uint32_t statesL[kernel::kChunk + 1];
    std::uint32_t statesR[kernel::kChunk + 1];
    std::uint32_t left = 0u - 41u;
    std::uint32_t right = 0u - 18467u;
    kernel::advanceChunk(left, right, statesL, statesR, kernel::kChunk);
    const brimtone::MixShares mix = brimtone::mixShares(kDryWet);
    const kernel::Shares shares{mix.wet, mix.dry};
    const std::int32_t tailLen = brimtone::tailLength(n);
    double gainL = 1.0;
    double gainR = 1.0;
    static SpanStates span;
#if BRIMTONE_BENCH_X86
    const brimtone::avx2::ChunkWalk walk =
        path == RenderPath::kAvx2 ? firstWalkAvx2(span) : brimtone::avx2::ChunkWalk{};
#endif
#if BRIMTONE_LOOKAHEAD128
    const brimtone::render128::ChunkWalk walk = firstWalk128(span);
#endif
    BlockCursor cursor(n);
    for (auto _ : state) {
        const std::size_t at = cursor.next();
#if BRIMTONE_LOOKAHEAD128
        if (path == RenderPath::kNeon || path == RenderPath::kSimd128) {
            mixBlock128(in.left.data() + at, in.right.data() + at, outL.data(), outR.data(), n, tailLen, span, walk,
                        shares, gainL, gainR);
        } else
#endif
#if BRIMTONE_BENCH_X86
        if (path == RenderPath::kAvx2) {
            mixBlockAvx2(in.left.data() + at, in.right.data() + at, outL.data(), outR.data(), n, tailLen, span,
                         walk, shares, gainL, gainR);
        } else if (path == RenderPath::kAvx512) {
            mixBlockAvx512(in.left.data() + at, in.right.data() + at, outL.data(), outR.data(), n, tailLen, statesL,
                           statesR, shares, gainL, gainR);
        } else
#endif
        {
            mixBlockPortable(in.left.data() + at, in.right.data() + at, outL.data(), outR.data(), n, tailLen,
                             statesL, statesR, shares, gainL, gainR);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    setFrameCounter(state, n);
}

#if BRIMTONE_BENCH_X86
// The right generator's index walk of the AVX-512 path alone, the one serial
// part left in it: the window's terms are computed once, before the timing,
// and each block walks them window by window.
__attribute__((target(BRIMTONE_AVX512_TARGET))) void walkAvx512(benchmark::State& state) {
    using namespace brimtone::lookahead;
    if (!brimtone::renderPathAvailable(RenderPath::kAvx512)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    GeneratorWindows w;
    windowTermsAvx512(0u - 41u, 0u - 18467u, w.statesL, w.terms, kWindow);
    w.statesR[0] = 0u - 18467u;
    for (auto _ : state) {
        for (std::int32_t window = 0; window < n; window += kWindow) {
            const int len = n - window < kWindow ? n - window : kWindow;
            int skipped = 0;
            for (int first = 0; first < len; first += kChunk) {
                skipped = walkChunkAvx512(w.statesL, w.terms, w.statesR, first,
                                          len - first < kChunk ? len - first : kChunk, skipped);
            }
            benchmark::DoNotOptimize(skipped);
            benchmark::DoNotOptimize(w.statesR);
        }
    }
    setFrameCounter(state, n);
}
#endif

// Each plug-in format's process call, made through the built module's real
// entry points exactly as a host makes it, on the same signal and setting as
// the renderer benchmarks. The table after the run gives each one's time as a
// multiple of the bare renderer (production_ with the path the module picks
// itself, the fastest). A format is one PluginFormat entry: a name and a
// function that loads the module and returns a processor for a precision.
#if defined(BRIMTONE_VST2_PATH)
template <typename Sample>
void processVst2(benchmark::State& state, const brimtone::hostkit::vst2host::Library& library) {
    namespace host = brimtone::hostkit::vst2host;
    AEffect* effect = library.create();
    if (effect == nullptr) {
        state.SkipWithError(("cannot load the VST 2.4 module: " + library.error()).c_str());
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    host::dispatch(effect, effOpen);
    host::dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host::dispatch(effect, effSetBlockSize, 0, n);
    host::dispatch(effect, effMainsChanged, 0, 1);
    effect->setParameter(effect, 0, kDryWet);
    const Signal<Sample>& in = signal<Sample>();
    std::vector<Sample> outL(static_cast<std::size_t>(n));
    std::vector<Sample> outR(static_cast<std::size_t>(n));
    Sample* outputs[2] = {outL.data(), outR.data()};
    BlockCursor cursor(n);
    for (auto _ : state) {
        const std::size_t at = cursor.next();
        Sample* inputs[2] = {const_cast<Sample*>(in.left.data() + at), const_cast<Sample*>(in.right.data() + at)};
        host::process(effect, inputs, outputs, n);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    host::dispatch(effect, effMainsChanged, 0, 0);
    host::close(effect);
    setFrameCounter(state, n);
}

template <typename Sample>
void pluginVst2(benchmark::State& state) {
    static const brimtone::hostkit::vst2host::Library library(BRIMTONE_VST2_PATH);
    processVst2<Sample>(state, library);
}
#endif

#if defined(BRIMTONE_STEADY_VST2_PATH)
// Brimtone Steady's process call: its queues around the renderer's fixed
// 512-frame blocks, at any host block size. The table compares it with the
// bare renderer at 512 frames, the blocks it renders in.
template <typename Sample>
void pluginSteadyVst2(benchmark::State& state) {
    static const brimtone::hostkit::vst2host::Library library(BRIMTONE_STEADY_VST2_PATH);
    processVst2<Sample>(state, library);
}
#endif

#if defined(BRIMTONE_LV2_PLUGIN_PATH)
// LV2 runs 32-bit samples only: the run call after connecting the ports, with
// the control port holding "Dry/Wet". `loop(run)` times the calls, where
// run(meter) is one run of the next block with the gain meter's port
// connected (a host that shows the meter) or unconnected; the port is
// connected before every run, as Ardour connects its ports.
template <typename Loop>
void lv2Session(benchmark::State& state, Loop&& loop) {
    static const brimtone::hostkit::lv2host::DescriptorLibrary library(BRIMTONE_LV2_PLUGIN_PATH);
    if (!library.loaded()) {
        state.SkipWithError(("cannot load the LV2 module: " + library.error()).c_str());
        return;
    }
    const LV2_Descriptor* descriptor = &library.plugin();
    const auto n = static_cast<std::int32_t>(state.range(0));
    LV2_Handle instance = library.instantiate(48000.0, BRIMTONE_LV2_BUNDLE_PATH);
    if (instance == nullptr) {
        state.SkipWithError("the LV2 module made no instance");
        return;
    }
    const Signal<float>& in = signal<float>();
    std::vector<float> outL(static_cast<std::size_t>(n));
    std::vector<float> outR(static_cast<std::size_t>(n));
    float dryWet = kDryWet;
    float gain = 0.0f;
    descriptor->connect_port(instance, 2, outL.data());
    descriptor->connect_port(instance, 3, outR.data());
    descriptor->connect_port(instance, 4, &dryWet);
    descriptor->activate(instance);
    BlockCursor cursor(n);
    const auto run = [&](bool meter) {
        const std::size_t at = cursor.next();
        descriptor->connect_port(instance, 0, const_cast<float*>(in.left.data() + at));
        descriptor->connect_port(instance, 1, const_cast<float*>(in.right.data() + at));
        descriptor->connect_port(instance, 5, meter ? &gain : nullptr);
        descriptor->run(instance, static_cast<std::uint32_t>(n));
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    };
    loop(n, run);
    descriptor->deactivate(instance);
    descriptor->cleanup(instance);
}

void pluginLv2(benchmark::State& state) {
    lv2Session(state, [&](std::int32_t n, const auto& run) {
        for (auto _ : state) {
            run(false);
        }
        setFrameCounter(state, n);
    });
}

void meterLv2(benchmark::State& state) {
    lv2Session(state, [&](std::int32_t n, const auto& run) { timeMeterPair(state, n, run); });
}
#endif

#if defined(BRIMTONE_VST3_PATH)
// VST3: process with a ProcessData that lives across blocks, as a host keeps
// it, and the parameter changes of each block: a list with no queue, since
// "Dry/Wet" does not move (it is set by one point in a block before the
// timing). Per block only the input pointers change, as for VST 2.4.
// `loop(process)` times the calls, where process(meter) is one call on the
// next block with the host's output parameter changes, to which the plug-in
// adds the gain meter's point (a host that shows it), or without them.
template <typename Sample, typename Loop>
void vst3Session(benchmark::State& state, Loop&& loop) {
    namespace host = brimtone::hostkit::vst3host;
    static host::Module module(BRIMTONE_VST3_PATH);
    host::Instance instance(module);
    const auto n = static_cast<std::int32_t>(state.range(0));
    const bool single = std::is_same_v<Sample, float>;
    if (!instance.ready() || !instance.start(single ? host::kSample32 : host::kSample64, n, 48000.0)) {
        state.SkipWithError(("cannot start the VST3 module: " + instance.error()).c_str());
        return;
    }
    const Signal<Sample>& in = signal<Sample>();
    std::vector<Sample> outL(static_cast<std::size_t>(n));
    std::vector<Sample> outR(static_cast<std::size_t>(n));
    Sample* inputs[2] = {const_cast<Sample*>(in.left.data()), const_cast<Sample*>(in.right.data())};
    Sample* outputs[2] = {outL.data(), outR.data()};
    host::ParamChanges changes;
    changes.add(kDryWetId, 0, kDryWet);
    if (host::processBlock<Sample>(instance.processor, inputs, outputs, n, &changes) != host::kResultOk) {
        state.SkipWithError("the VST3 module refused a block");
        return;
    }
    changes.clear();
    host::BlockRecords<Sample> block(2, 2);
    block.set(inputs, outputs, n, &changes);
    host::ParamChanges outputChanges;
    host::IAudioProcessor* processor = instance.processor;
    BlockCursor cursor(n);
    const auto process = [&](bool meter) {
        const std::size_t at = cursor.next();
        inputs[0] = const_cast<Sample*>(in.left.data() + at);
        inputs[1] = const_cast<Sample*>(in.right.data() + at);
        outputChanges.clear();
        block.data.outputParameterChanges = meter ? &outputChanges : nullptr;
        processor->process(block.data);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    };
    loop(n, process);
    processor->setProcessing(0);
    instance.component->setActive(0);
}

template <typename Sample>
void pluginVst3(benchmark::State& state) {
    vst3Session<Sample>(state, [&](std::int32_t n, const auto& process) {
        for (auto _ : state) {
            process(false);
        }
        setFrameCounter(state, n);
    });
}

template <typename Sample>
void meterVst3(benchmark::State& state) {
    vst3Session<Sample>(state, [&](std::int32_t n, const auto& process) { timeMeterPair(state, n, process); });
}
#endif

#if defined(BRIMTONE_CLAP_PATH)
// CLAP: process with a record that lives across blocks and an empty input
// event list ("Dry/Wet" is set by one event in a block before the timing).
// Per block only the input pointers change, as for VST 2.4.
template <typename Sample>
void pluginClap(benchmark::State& state) {
    namespace host = brimtone::hostkit::claphost;
    namespace clap = brimtone::clap;
    static const clap::Host record = host::hostRecord("render_bench", "1.0");
    static host::Module module(BRIMTONE_CLAP_PATH);
    const clap::PluginDescriptor* descriptor =
        module.factory != nullptr ? module.factory->descriptor(module.factory, 0) : nullptr;
    if (descriptor == nullptr) {
        state.SkipWithError(("cannot load the CLAP module: " + module.error()).c_str());
        return;
    }
    host::Instance instance(module, &record, descriptor->id);
    const auto n = static_cast<std::int32_t>(state.range(0));
    const clap::Plugin* plugin = instance.plugin;
    if (plugin == nullptr || !plugin->activate(plugin, 48000.0, 1, static_cast<std::uint32_t>(n)) ||
        !plugin->startProcessing(plugin)) {
        state.SkipWithError(("cannot start the CLAP module: " + instance.error()).c_str());
        return;
    }
    const Signal<Sample>& in = signal<Sample>();
    std::vector<Sample> outL(static_cast<std::size_t>(n));
    std::vector<Sample> outR(static_cast<std::size_t>(n));
    host::EventList events;
    events.addParamValue(kDryWetId, kDryWet);
    if (host::processBlock<Sample>(plugin, const_cast<Sample*>(in.left.data()), const_cast<Sample*>(in.right.data()),
                                   outL.data(), outR.data(), static_cast<std::uint32_t>(n),
                                   events.get()) == clap::kProcessError) {
        state.SkipWithError("the CLAP module refused a block");
        return;
    }
    events.clear();
    Sample* inputs[2] = {nullptr, nullptr};
    Sample* outputs[2] = {outL.data(), outR.data()};
    host::BlockRecords<Sample> block(2, 2);
    block.set(inputs, outputs, static_cast<std::uint32_t>(n), events.get());
    BlockCursor cursor(n);
    for (auto _ : state) {
        const std::size_t at = cursor.next();
        inputs[0] = const_cast<Sample*>(in.left.data() + at);
        inputs[1] = const_cast<Sample*>(in.right.data() + at);
        plugin->process(plugin, &block.process);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    plugin->stopProcessing(plugin);
    plugin->deactivate(plugin);
    setFrameCounter(state, n);
}
#endif

struct PluginFormat {
    const char* name;
    void (*processFloat)(benchmark::State&);
    void (*processDouble)(benchmark::State&);  // null when the format has no 64-bit processing
};

const std::vector<PluginFormat>& pluginFormats() {
    static const std::vector<PluginFormat> formats = {
#if defined(BRIMTONE_VST2_PATH)
        {"vst2", pluginVst2<float>, pluginVst2<double>},
#endif
#if defined(BRIMTONE_STEADY_VST2_PATH)
        {"steady_vst2", pluginSteadyVst2<float>, pluginSteadyVst2<double>},
#endif
#if defined(BRIMTONE_VST3_PATH)
        {"vst3", pluginVst3<float>, pluginVst3<double>},
#endif
#if defined(BRIMTONE_CLAP_PATH)
        {"clap", pluginClap<float>, pluginClap<double>},
#endif
#if defined(BRIMTONE_LV2_PLUGIN_PATH)
        {"lv2", pluginLv2, nullptr},
#endif
    };
    return formats;
}

// The gain meter's pairs: the core (whose publishing every format pays
// unless it turns the meter off), and the formats that can leave it out of
// a call (CLAP always sends it: its work is VST3's less the host's queues).
using MeterPair = PluginFormat;

const std::vector<MeterPair>& meterPairs() {
    static const std::vector<MeterPair> pairs = {
        {"core", [](benchmark::State& s) { meterCore<float>(s, &brimtone::kBrimtone); },
         [](benchmark::State& s) { meterCore<double>(s, &brimtone::kBrimtone); }},
        {"core_steady", [](benchmark::State& s) { meterCore<float>(s, &brimtone::kBrimtoneSteady); },
         [](benchmark::State& s) { meterCore<double>(s, &brimtone::kBrimtoneSteady); }},
#if defined(BRIMTONE_VST3_PATH)
        {"vst3", meterVst3<float>, meterVst3<double>},
#endif
#if defined(BRIMTONE_LV2_PLUGIN_PATH)
        {"lv2", meterLv2, nullptr},
#endif
    };
    return pairs;
}

void applySizes(benchmark::internal::Benchmark* b) {
    for (std::int32_t n : kBlockSizes) {
        b->Arg(n);
    }
}

void registerAll() {
    applySizes(benchmark::RegisterBenchmark("chain", chain));
    for (RenderPath path :
         {RenderPath::kPortable, RenderPath::kAvx2, RenderPath::kAvx512, RenderPath::kNeon, RenderPath::kSimd128}) {
        if (!brimtone::renderPathAvailable(path)) {
            continue;
        }
        const std::string name = std::string("production_") + brimtone::renderPathName(path);
        applySizes(benchmark::RegisterBenchmark((name + "/float").c_str(), production<float>, path));
        applySizes(benchmark::RegisterBenchmark((name + "/double").c_str(), production<double>, path));
        applySizes(benchmark::RegisterBenchmark((std::string("generators_") + brimtone::renderPathName(path)).c_str(),
                                                generators, path));
    }
    for (RenderPath path :
         {RenderPath::kPortable, RenderPath::kAvx2, RenderPath::kAvx512, RenderPath::kNeon, RenderPath::kSimd128}) {
        if (!brimtone::renderPathAvailable(path)) {
            continue;
        }
        const std::string name = std::string("mixing_") + brimtone::renderPathName(path);
        applySizes(benchmark::RegisterBenchmark((name + "/float").c_str(), mixing<float>, path));
        applySizes(benchmark::RegisterBenchmark((name + "/double").c_str(), mixing<double>, path));
    }
#if BRIMTONE_BENCH_X86
    if (brimtone::renderPathAvailable(RenderPath::kAvx512)) {
        applySizes(benchmark::RegisterBenchmark("walk_avx512", walkAvx512));
    }
#endif
    for (const PluginFormat& format : pluginFormats()) {
        const std::string name = std::string("plugin_") + format.name;
        applySizes(benchmark::RegisterBenchmark((name + "/float").c_str(), format.processFloat));
        if (format.processDouble != nullptr) {
            applySizes(benchmark::RegisterBenchmark((name + "/double").c_str(), format.processDouble));
        }
    }
    for (const MeterPair& pair : meterPairs()) {
        const std::string name = std::string("meter_") + pair.name;
        applySizes(benchmark::RegisterBenchmark((name + "/float").c_str(), pair.processFloat)->UseManualTime());
        if (pair.processDouble != nullptr) {
            applySizes(benchmark::RegisterBenchmark((name + "/double").c_str(), pair.processDouble)->UseManualTime());
        }
    }
    applySizes(benchmark::RegisterBenchmark("reference/float", reference<float>));
    applySizes(benchmark::RegisterBenchmark("reference/double", reference<double>));
}

// Prints the usual console output, then the ratio of each renderer to the
// chain at the same block size, from the medians (or the single runs).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) {
                continue;
            }
            const auto counter = run.counters.find("ns_per_frame");
            if (counter == run.counters.end()) {
                continue;
            }
            const auto meter = run.counters.find("meter_percent");
            // run_name.function_name is "kind[/precision]", args is the block size.
            std::string kind = run.run_name.function_name;
            std::string precision;
            const auto slash = kind.find('/');
            if (slash != std::string::npos) {
                precision = kind.substr(slash + 1);
                kind = kind.substr(0, slash);
            }
            const int n = std::stoi(run.run_name.args);
            // Counters set as plain values (the meter's pairs) are already
            // in nanoseconds; rates are frames per second, inverted.
            const bool rate = (counter->second.flags & benchmark::Counter::kIsRate) != 0;
            results[std::make_tuple(kind, precision, n)] = counter->second.value * (rate ? 1e9 : 1.0);
            if (meter != run.counters.end()) {
                meterPercent[std::make_tuple(kind, precision, n)] = meter->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE* out = stdout;
        std::fprintf(out, "\nns per stereo frame (median CPU time; the meter pairs: their own timing) and ratio to the generator chain\n");
        std::fprintf(out, "%-22s %-7s %6s %10s %8s\n", "renderer", "samples", "block", "ns/frame", "x chain");
        for (const auto& [key, ns] : results) {
            const auto& [kind, precision, n] = key;
            if (kind == "chain") {
                continue;
            }
            // A run filtered to a few benchmarks may leave the chain out.
            const auto chainRun = results.find(std::make_tuple(std::string("chain"), std::string(), n));
            std::fprintf(out, "%-22s %-7s %6d %10.3f", kind.c_str(), precision.c_str(), n, ns);
            if (chainRun != results.end()) {
                std::fprintf(out, " %8.2f", ns / chainRun->second);
            } else {
                std::fprintf(out, " %8s", "-");
            }
            // A plug-in format against the bare renderer on the module's own path.
            const std::string bare = std::string("production_") + brimtone::renderPathName(brimtone::activeRenderPath());
            const auto bareRun = results.find(std::make_tuple(bare, precision, n));
            if (kind.rfind("plugin_", 0) == 0 && bareRun != results.end()) {
                std::fprintf(out, "   %5.3f x %s", ns / bareRun->second, bare.c_str());
            }
            // The gain meter: how much longer the calls with it took than
            // the same calls without it, interleaved with them.
            const auto percent = meterPercent.find(key);
            if (percent != meterPercent.end()) {
                std::fprintf(out, "   meter %+6.2f %% (median of the repetitions' own pairs)", percent->second);
            }
            // Brimtone Steady renders in 512-frame blocks whatever the host's.
            const auto bare512 = results.find(std::make_tuple(bare, precision, 512));
            if (kind.rfind("plugin_steady", 0) == 0 && bare512 != results.end()) {
                std::fprintf(out, "   %5.3f x %s at 512", ns / bare512->second, bare.c_str());
            }
            std::fprintf(out, "\n");
        }
        for (const auto& [key, ns] : results) {
            if (std::get<0>(key) == "chain") {
                std::fprintf(out, "%-22s %-7s %6d %10.3f %8.2f\n", "chain", "-", std::get<2>(key), ns, 1.0);
            }
        }
    }

private:
    std::map<std::tuple<std::string, std::string, int>, double> results;
    std::map<std::tuple<std::string, std::string, int>, double> meterPercent;
};

bool hasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults for a shared, noisy machine: repeat and report medians.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string aggregates = "--benchmark_display_aggregates_only=true";
    std::string minTime = "--benchmark_min_time=0.2";
    if (!hasFlag(argc, argv, "--benchmark_repetitions")) {
        args.push_back(repetitions.data());
    }
    if (!hasFlag(argc, argv, "--benchmark_display_aggregates_only") && !hasFlag(argc, argv, "--benchmark_report_aggregates_only")) {
        args.push_back(aggregates.data());
    }
    if (!hasFlag(argc, argv, "--benchmark_min_time")) {
        args.push_back(minTime.data());
    }
    // Repetitions of all benchmarks in random order, so that a change in the
    // machine's load during the run affects them all alike and the ratios
    // stay meaningful.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (!hasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
        args.push_back(interleave.data());
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    registerAll();
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
