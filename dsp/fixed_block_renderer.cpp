#include "dsp/fixed_block_renderer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "dsp/block_renderer.h"
#include "dsp/exact_math.h"

namespace brimtone {

void FixedBlockRenderer::clear() noexcept {
    single.inL.fill(0.0f);
    single.inR.fill(0.0f);
    single.outL.fill(0.0f);
    single.outR.fill(0.0f);
    dual.inL.fill(0.0);
    dual.inR.fill(0.0);
    dual.outL.fill(0.0);
    dual.outR.fill(0.0);
    position = 0;
    queuedGains = {1.0f, 1.0f};
    replacedGains = {1.0f, 1.0f};
}

template <>
FixedBlockRenderer::Queues<float>& FixedBlockRenderer::queues<float>() noexcept {
    return single;
}

template <>
FixedBlockRenderer::Queues<double>& FixedBlockRenderer::queues<double>() noexcept {
    return dual;
}

void FixedBlockRenderer::switchTo(Precision to) noexcept {
    if (to == precision) {
        return;
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(kFixedBlock); ++k) {
        if (to == Precision::kDouble) {
            dual.inL[k] = widenAsOnX86(single.inL[k]);
            dual.inR[k] = widenAsOnX86(single.inR[k]);
            dual.outL[k] = widenAsOnX86(single.outL[k]);
            dual.outR[k] = widenAsOnX86(single.outR[k]);
        } else {
            single.inL[k] = narrowAsOnX86(dual.inL[k]);
            single.inR[k] = narrowAsOnX86(dual.inR[k]);
            single.outL[k] = narrowAsOnX86(dual.outL[k]);
            single.outR[k] = narrowAsOnX86(dual.outR[k]);
        }
    }
    precision = to;
}

namespace {

// Whether n samples from a and from b share any memory.
template <typename Sample>
bool overlap(const Sample* a, const Sample* b, std::int32_t n) noexcept {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    const auto bytes = static_cast<std::uintptr_t>(n) * sizeof(Sample);
    return x < y + bytes && y < x + bytes;
}

}  // namespace

template <typename Sample>
void FixedBlockRenderer::renderInto(Queues<Sample>& q, ProcessingState& state, float dryWet, const Sample* inL,
                                    const Sample* inR) noexcept {
    state.dryWet.store(dryWet, std::memory_order_relaxed);
    renderBlock(state, inL, inR, q.outL.data(), q.outR.data(), kFixedBlock);
    replacedGains = queuedGains;
    queuedGains = blockMixGains(state);
}

template <typename Sample>
void FixedBlockRenderer::run(ProcessingState& state, float dryWet, const Sample* inL, const Sample* inR, Sample* outL,
                             Sample* outR, std::int32_t n) noexcept {
    switchTo(std::is_same_v<Sample, float> ? Precision::kSingle : Precision::kDouble);
    Queues<Sample>& q = queues<Sample>();
    std::int32_t done = 0;
    while (done < n) {
        // A whole fixed block from the host, in buffers apart from the
        // outputs: the queued output is played out and the block rendered
        // straight from the host's input into the output queue.
        if (position == 0 && n - done >= kFixedBlock && !overlap(outL + done, inL + done, kFixedBlock) &&
            !overlap(outL + done, inR + done, kFixedBlock) && !overlap(outR + done, inL + done, kFixedBlock) &&
            !overlap(outR + done, inR + done, kFixedBlock)) {
            std::memcpy(outL + done, q.outL.data(), sizeof q.outL);
            std::memcpy(outR + done, q.outR.data(), sizeof q.outR);
            renderInto(q, state, dryWet, inL + done, inR + done);
            done += kFixedBlock;
            continue;
        }
        if (position == 0) {
            blockDryWet = dryWet;
        }
        const std::int32_t count = std::min(n - done, kFixedBlock - position);
        const auto at = static_cast<std::size_t>(position);
        const auto bytes = static_cast<std::size_t>(count) * sizeof(Sample);
        // Both inputs are taken before any output is written: an output may
        // be either input.
        std::memcpy(q.inL.data() + at, inL + done, bytes);
        std::memcpy(q.inR.data() + at, inR + done, bytes);
        std::memcpy(outL + done, q.outL.data() + at, bytes);
        std::memcpy(outR + done, q.outR.data() + at, bytes);
        done += count;
        position += count;
        if (position == kFixedBlock) {
            // The output queue has just been played out in full.
            renderInto(q, state, blockDryWet, q.inL.data(), q.inR.data());
            position = 0;
        }
    }
}

void FixedBlockRenderer::process(ProcessingState& state, float dryWet, const float* inL, const float* inR,
                                 float* outL, float* outR, std::int32_t n) noexcept {
    run(state, dryWet, inL, inR, outL, outR, n);
}

void FixedBlockRenderer::process(ProcessingState& state, float dryWet, const double* inL, const double* inR,
                                 double* outL, double* outR, std::int32_t n) noexcept {
    run(state, dryWet, inL, inR, outL, outR, n);
}

}  // namespace brimtone
