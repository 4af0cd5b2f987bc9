// The production renderer against the plain reference renderer: any sample
// bits, any block length (0 and negative too), any "Dry/Wet" bits, in place
// or not, in both precisions, over a run of blocks sharing one state. Output
// samples, carried gains and generator states must agree bit for bit, NaN
// signs and payloads included.
//
// Input: one byte of flags (bit 0: 64-bit samples, bit 1: in place, bits 2
// and 3: the instruction-set path to force, from RenderPath; a path this
// processor lacks falls back to the automatic choice), the two generator
// states, then a list of commands (Command):
//   op % 4 == 0: kSetDryWet, "Dry/Wet" from the next 4 bytes' float bits;
//   otherwise:   kRender, a block. With bit 7 of op set the length is the next
//                4 bytes read as a signed integer if that is <= 0, else a
//                length below 8192 from them; otherwise a length below 1024 from
//                the next 2 bytes. With bit 6 set the samples cycle through a
//                palette of up to 16 values per channel read from the input,
//                otherwise every sample is read from the input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/block_renderer.h"
#include "fuzz_input.h"
#include "reference_renderer.h"
#include "same_sample.h"

namespace brimtone::fuzz {
namespace {

// A command byte's low two bits: 0 sets "Dry/Wet", the other three render
// a block (so that rendering is drawn three times as often); its high bits
// are the block's flags.
enum class Command : std::uint8_t { kSetDryWet, kRender };

Command commandOf(std::uint8_t op) { return op % 4 == 0 ? Command::kSetDryWet : Command::kRender; }

template <typename S>
S sampleFromBits(Bits<S> bits) {
    S x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

std::int32_t blockLength(FuzzInput& in, std::uint8_t op) {
    if ((op & 0x80) != 0) {
        const auto n = in.take<std::int32_t>();
        return n <= 0 ? n : n % 8192;
    }
    return static_cast<std::int32_t>(in.take<std::uint16_t>() % 1024);
}

// One channel of exactly n samples, in its own allocation so that any read
// past the end is caught; none at all for n <= 0.
template <typename S>
std::unique_ptr<S[]> channel(FuzzInput& in, std::int32_t n, bool palette) {
    if (n <= 0) {
        return nullptr;
    }
    auto samples = std::make_unique<S[]>(static_cast<std::size_t>(n));
    if (palette) {
        const std::size_t count = 1 + in.take<std::uint8_t>() % 16;
        S values[16];
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = sampleFromBits<S>(in.take<Bits<S>>());
        }
        for (std::int32_t k = 0; k < n; ++k) {
            samples[static_cast<std::size_t>(k)] = values[static_cast<std::size_t>(k) % count];
        }
    } else {
        for (std::int32_t k = 0; k < n; ++k) {
            samples[static_cast<std::size_t>(k)] = sampleFromBits<S>(in.take<Bits<S>>());
        }
    }
    return samples;
}

template <typename S>
std::unique_ptr<S[]> copyOf(const S* from, std::int32_t n) {
    if (n <= 0) {
        return nullptr;
    }
    auto to = std::make_unique<S[]>(static_cast<std::size_t>(n));
    std::memcpy(to.get(), from, sizeof(S) * static_cast<std::size_t>(n));
    return to;
}

template <typename S>
void run(FuzzInput& in, bool inPlace) {
    ProcessingState state;
    state.noiseL = in.take<std::uint32_t>();
    state.noiseR = in.take<std::uint32_t>();
    reference::State ref{0.0f, state.gainL, state.gainR, state.noiseL, state.noiseR};

    int blocks = 0;
    while (!in.empty() && blocks < 64) {
        const auto op = in.take<std::uint8_t>();
        if (commandOf(op) == Command::kSetDryWet) {
            const float dryWet = sampleFromBits<float>(in.take<std::uint32_t>());
            state.dryWet.store(dryWet);
            ref.dryWet = dryWet;
            continue;
        }
        ++blocks;
        const std::int32_t n = blockLength(in, op);
        const bool palette = (op & 0x40) != 0;
        auto inL = channel<S>(in, n, palette);
        auto inR = channel<S>(in, n, palette);

        // The reference renders separate buffers from copies of the input.
        auto refInL = copyOf(inL.get(), n), refInR = copyOf(inR.get(), n);
        auto refOutL = copyOf(inL.get(), n), refOutR = copyOf(inR.get(), n);
        reference::renderBlock(ref, refInL.get(), refInR.get(), refOutL.get(), refOutR.get(), n);

        std::unique_ptr<S[]> outL, outR;
        if (inPlace) {
            renderBlock(state, inL.get(), inR.get(), inL.get(), inR.get(), n);
        } else {
            outL = n > 0 ? std::make_unique<S[]>(static_cast<std::size_t>(n)) : nullptr;
            outR = n > 0 ? std::make_unique<S[]>(static_cast<std::size_t>(n)) : nullptr;
            renderBlock(state, inL.get(), inR.get(), outL.get(), outR.get(), n);
            // The input is read only.
            for (std::int32_t k = 0; k < n; ++k) {
                const auto i = static_cast<std::size_t>(k);
                require(std::memcmp(&inL[i], &refInL[i], sizeof(S)) == 0 &&
                            std::memcmp(&inR[i], &refInR[i], sizeof(S)) == 0,
                        "the renderer wrote into its input");
            }
        }
        const S* gotL = inPlace ? inL.get() : outL.get();
        const S* gotR = inPlace ? inR.get() : outR.get();
        for (std::int32_t k = 0; k < n; ++k) {
            const auto i = static_cast<std::size_t>(k);
            if (!sameSample(gotL[i], refOutL[i]) || !sameSample(gotR[i], refOutR[i])) {
                std::fprintf(stderr, "block %d, n %d, sample %d: left %a vs %a, right %a vs %a (bits %llx %llx, %llx %llx)\n",
                             blocks, n, k, static_cast<double>(gotL[i]), static_cast<double>(refOutL[i]),
                             static_cast<double>(gotR[i]), static_cast<double>(refOutR[i]), bitsForPrint(gotL[i]),
                             bitsForPrint(refOutL[i]), bitsForPrint(gotR[i]), bitsForPrint(refOutR[i]));
                fail("output differs from the reference");
            }
        }
        if (!sameSample(state.gainL, ref.gainL) || !sameSample(state.gainR, ref.gainR)) {
            std::fprintf(stderr, "block %d: gains %a %a vs %a %a\n", blocks, state.gainL, state.gainR, ref.gainL,
                         ref.gainR);
            fail("carried gains differ from the reference");
        }
        require(state.noiseL == ref.noiseL && state.noiseR == ref.noiseR,
                "generator states differ from the reference");
    }
}

}  // namespace
}  // namespace brimtone::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brimtone::fuzz::FuzzInput in(data, size);
    const auto flags = in.take<std::uint8_t>();
    const bool inPlace = (flags & 2) != 0;
    if (!brimtone::forceRenderPath(static_cast<brimtone::RenderPath>((flags >> 2) & 3))) {
        brimtone::forceRenderPath(brimtone::RenderPath::kAutomatic);
    }
    if ((flags & 1) != 0) {
        brimtone::fuzz::run<double>(in, inPlace);
    } else {
        brimtone::fuzz::run<float>(in, inPlace);
    }
    return 0;
}
