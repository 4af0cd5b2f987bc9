// Renders whatever blocks a host hands over in fixed blocks of 512 frames,
// so the sound does not depend on how the host cuts the audio.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/processing_state.h"

namespace brimtone {

// Input frames are gathered until a whole block of kFixedBlock frames is
// there; that block is rendered, and its output is played out while the
// next block is gathered. So the output at frame t is the block renderer's
// output, in blocks of kFixedBlock frames from the first frame on, at frame
// t - kFixedBlock, and the first kFixedBlock frames are exact zeros.
// Everything is held inside the object: processing allocates nothing.
class FixedBlockRenderer {
public:
    static constexpr std::int32_t kFixedBlock = 512;

    FixedBlockRenderer() noexcept { clear(); }

    // Silence in both queues, as at the start.
    void clear() noexcept;

    // Any n (n <= 0 does nothing); outputs may be the inputs, and an output
    // may be the other channel's input. `dryWet` is the "Dry/Wet" value in
    // force for this call's frames. A fixed block renders with the value in
    // force at its first frame: the value given with the call that brings
    // that frame, whichever later call completes the block. So a change
    // that arrives while a block is being gathered acts from the next block,
    // as it does for the block renderer at 512-frame calls. The value is
    // stored into state.dryWet just before each block is rendered, so
    // state.dryWet belongs to the processing thread here.
    void process(ProcessingState& state, float dryWet, const float* inL, const float* inR, float* outL,
                 float* outR, std::int32_t n) noexcept;
    void process(ProcessingState& state, float dryWet, const double* inL, const double* inR, double* outL,
                 double* outR, std::int32_t n) noexcept;

    // The mix gains (blockMixGains) of the block whose output holds the last
    // frame played out: unity while the first block's silence plays. When a
    // call ends on a block's end, its last frame came from the block that
    // rendering has just replaced in the output queue.
    std::array<float, 2> playedGains() const noexcept { return position == 0 ? replacedGains : queuedGains; }

private:
    template <typename Sample>
    struct Queues {
        std::array<Sample, kFixedBlock> inL, inR, outL, outR;
    };
    enum class Precision : std::uint8_t { kSingle, kDouble };

    template <typename Sample>
    Queues<Sample>& queues() noexcept;
    // Renders the gathered or the host's block into the output queue.
    template <typename Sample>
    void renderInto(Queues<Sample>& q, ProcessingState& state, float dryWet, const Sample* inL,
                    const Sample* inR) noexcept;
    template <typename Sample>
    void run(ProcessingState& state, float dryWet, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
             std::int32_t n) noexcept;
    // A host that changes precision between calls keeps its stream: the
    // queued frames move over to the other precision's queues.
    void switchTo(Precision to) noexcept;

    Queues<float> single;
    Queues<double> dual;
    std::int32_t position = 0;  // frames gathered in the current block
    float blockDryWet = 0.0f;   // "Dry/Wet" at the current block's first frame
    Precision precision = Precision::kSingle;
    std::array<float, 2> queuedGains{1.0f, 1.0f};    // the block in the output queue
    std::array<float, 2> replacedGains{1.0f, 1.0f};  // the block before it
};

}  // namespace brimtone
