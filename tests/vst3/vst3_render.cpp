// Renders a fixed set of blocks through the VST3 module and through the
// VST 2.4 library side by side, with the same Dry/Wet values and block
// sizes, and fails unless every output sample has the same bits and no
// rendered block leaves a silence flag set (the host sets them all), at 48,
// 44.1 and 96 kHz (each format told the rate as its hosts tell it). The VST3
// output is written to a file: the Linux, Windows and aarch64 builds must
// write the same bytes.
//
// The VST3 side receives each value in the block's parameter queue (one or
// several points, the last one counts), the VST 2.4 side as setParameter
// before the same block. A VST3 flush (no samples, or no buffers) delivers
// its value and renders nothing: the VST 2.4 side gets the setParameter
// alone, with no process call (one of 0 frames would reset its gains). Values outside 0..1, which a VST3 host
// may not send, reach the VST 2.4 side as the plug-in mends them.
//
// Usage: vst3_render OUTPUT_FILE
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "core/plugin_core.h"
#include "hostkit/signals.h"
#include "hostkit/vst2_host.h"
#include "hostkit/vst3_host.h"
#include "tests/render_output.h"

namespace {

using namespace brimtone::hostkit::vst3host;
namespace vst2host = brimtone::hostkit::vst2host;

// How a block reaches the plug-in. kFlushNoBuffers is a VST3 call with
// samples but no buses, which renders nothing.
enum class Delivery { kNone, kOnePoint, kSeveralPoints, kEmptyQueue, kFlushNoBuffers };

struct Block {
    std::int32_t samples;
    Delivery delivery;
};

// Block sizes 1, odd and large, 0-sample flushes and a no-buffer flush.
constexpr Block kBlocks[] = {
    {1, Delivery::kOnePoint},     {2, Delivery::kNone},         {7, Delivery::kSeveralPoints},
    {64, Delivery::kEmptyQueue},  {0, Delivery::kOnePoint},     {100, Delivery::kNone},
    {511, Delivery::kOnePoint},   {3, Delivery::kSeveralPoints}, {1031, Delivery::kNone},
    {5, Delivery::kFlushNoBuffers}, {4096, Delivery::kOnePoint}, {17, Delivery::kNone},
    {0, Delivery::kNone},         {256, Delivery::kSeveralPoints}, {1, Delivery::kOnePoint},
};

std::size_t totalLength() {
    std::size_t total = 0;
    for (const Block& block : kBlocks) {
        total += block.delivery == Delivery::kFlushNoBuffers ? 0u : static_cast<std::size_t>(block.samples);
    }
    return total;
}

// The Dry/Wet values: an even sweep, values near the ends, and values
// outside 0..1.
std::vector<double> dryWetSettings() {
    std::vector<double> values;
    for (int k = 0; k <= 31; ++k) {
        values.push_back(static_cast<double>(static_cast<float>(k) / 31.0f));
    }
    for (double v : {0.7, 0.999, 1e-7, static_cast<double>(0.99999994f), 1.5, -0.25,
                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        values.push_back(static_cast<double>(static_cast<float>(v)));
    }
    return values;
}

template <typename Sample>
std::vector<Sample> makeChannel(std::uint64_t seed) {
    std::vector<Sample> samples = brimtone::hostkit::scaledNoise<Sample>(
        totalLength(), seed, {1.0, 0.5, 0.01, 1e-6, 2.0, 1e-25, 0.25, 1e-3}, 389, 52);
    using Limits = std::numeric_limits<Sample>;
    brimtone::hostkit::scatter(samples,
                               {Sample(0), -Sample(0), Limits::denorm_min(), Limits::max(), -Limits::infinity(),
                                Limits::quiet_NaN(), Sample(1.5), Sample(-7), Sample(1e-30)},
                               577, static_cast<std::size_t>(seed % 89));
    return samples;
}

struct Tally {
    long blocks = 0;
    long samples = 0;
    long mismatches = 0;
};

// One pass over kBlocks: the value for block i is values[first + i * step].
template <typename Sample>
void renderPass(AEffect* vst2, IAudioProcessor* vst3, const std::vector<double>& values, std::size_t first,
                std::size_t step, bool inPlace, std::vector<unsigned char>& bytes, Tally& tally) {
    const std::vector<Sample> inL = makeChannel<Sample>(0x9e3779b97f4a7c15ull + sizeof(Sample) + first);
    const std::vector<Sample> inR = makeChannel<Sample>(0xd1b54a32d192ed03ull + sizeof(Sample) + step);
    std::vector<Sample> buf2L = inL, buf2R = inR, buf3L = inL, buf3R = inR;
    std::vector<Sample> out2L(inL.size()), out2R(inL.size()), out3L(inL.size()), out3R(inL.size());
    ParamChanges changes;
    std::size_t offset = 0;
    for (std::size_t b = 0; b < std::size(kBlocks); ++b) {
        const Block& block = kBlocks[b];
        const double value = values[(first + b * step) % values.size()];
        changes.clear();
        // The points the queue holds, as (offset, value).
        std::vector<std::pair<std::int32_t, double>> points;
        switch (block.delivery) {
            case Delivery::kNone:
            case Delivery::kEmptyQueue:
                break;
            case Delivery::kOnePoint:
            case Delivery::kFlushNoBuffers:
                points = {{0, value}};
                break;
            case Delivery::kSeveralPoints:
                points = {{0, 0.5},
                          {block.samples / 2, values[(first + b) % values.size()]},
                          {block.samples > 0 ? block.samples - 1 : 0, value}};
                break;
        }
        if (block.delivery == Delivery::kEmptyQueue) {
            std::int32_t index = 0;
            changes.addParameterData(0, index);
        }
        for (const auto& [at, v] : points) {
            changes.add(0, at, v);
        }
        // The VST 2.4 host sets the value at the block's start (the last point
        // at offset 0) before the block, and the one it ends on (the last
        // point) after it, or before a flush.
        const bool noBuffers = block.delivery == Delivery::kFlushNoBuffers;
        const std::int32_t vst2Samples = noBuffers ? 0 : block.samples;
        for (const auto& [at, v] : points) {
            if (at <= 0 && vst2Samples > 0) {
                vst2->setParameter(vst2, 0, brimtone::mendDryWet(static_cast<float>(v)));
            }
        }
        Sample* in2[2] = {buf2L.data() + offset, buf2R.data() + offset};
        Sample* out2[2] = {out2L.data() + offset, out2R.data() + offset};
        Sample* in3[2] = {buf3L.data() + offset, buf3R.data() + offset};
        Sample* out3[2] = {out3L.data() + offset, out3R.data() + offset};
        if (vst2Samples > 0) {  // a flush makes no VST 2.4 process call
            vst2host::process(vst2, in2, inPlace ? in2 : out2, vst2Samples);
        }
        if (!points.empty()) {
            vst2->setParameter(vst2, 0, brimtone::mendDryWet(static_cast<float>(points.back().second)));
        }
        uint64 silenceFlags = 0;
        const tresult result = processBlock<Sample>(vst3, noBuffers ? nullptr : in3,
                                                    noBuffers ? nullptr : (inPlace ? in3 : out3), block.samples,
                                                    block.delivery == Delivery::kNone ? nullptr : &changes,
                                                    &silenceFlags);
        if (result != kResultOk) {
            std::fprintf(stderr, "process answered %d for block %zu\n", static_cast<int>(result), b);
            ++tally.mismatches;
        }
        // Near-silence becomes noise: a rendered block never claims a silent
        // output, whatever flags the host handed over.
        if (vst2Samples > 0 && silenceFlags != 0) {
            std::fprintf(stderr, "block %zu left silence flags %llx\n", b,
                         static_cast<unsigned long long>(silenceFlags));
            ++tally.mismatches;
        }
        ++tally.blocks;
        offset += static_cast<std::size_t>(vst2Samples);
    }
    const std::vector<Sample>* vst2Sides[2] = {inPlace ? &buf2L : &out2L, inPlace ? &buf2R : &out2R};
    const std::vector<Sample>* vst3Sides[2] = {inPlace ? &buf3L : &out3L, inPlace ? &buf3R : &out3R};
    for (int c = 0; c < 2; ++c) {
        const std::vector<Sample>& a = *vst2Sides[c];
        const std::vector<Sample>& b = *vst3Sides[c];
        for (std::size_t i = 0; i < a.size(); ++i) {
            ++tally.samples;
            if (std::memcmp(&a[i], &b[i], sizeof(Sample)) != 0) {
                ++tally.mismatches;
            }
        }
        const auto* raw = reinterpret_cast<const unsigned char*>(b.data());
        bytes.insert(bytes.end(), raw, raw + b.size() * sizeof(Sample));
    }
}

// Every `stride`th setting starts a pass of each kind.
template <typename Sample>
void renderAll(AEffect* vst2, IAudioProcessor* vst3, std::size_t stride, std::vector<unsigned char>& bytes,
               Tally& tally) {
    const std::vector<double> values = dryWetSettings();
    for (std::size_t first = 0; first < values.size(); first += stride) {
        for (bool inPlace : {false, true}) {
            // Every block with the same value, then a value that moves on
            // from block to block.
            renderPass<Sample>(vst2, vst3, values, first, 0, inPlace, bytes, tally);
            renderPass<Sample>(vst2, vst3, values, first, 7, inPlace, bytes, tally);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vst3_render OUTPUT_FILE\n");
        return 2;
    }
    const vst2host::Library vst2Library(BRIMTONE_PLUGIN_PATH);
    const auto vst2Main = vst2Library.pluginMain();
    Module vst3Module(BRIMTONE_VST3_PATH);
    if (vst2Main == nullptr || vst3Module.factory == nullptr) {
        std::fprintf(stderr, "cannot load the modules: %s %s\n", vst2Library.error().c_str(),
                     vst3Module.library.error().c_str());
        return 1;
    }

    std::vector<unsigned char> bytes;
    Tally tally;
    bool ready = true;
    // A fresh thread: each module's draw source starts anew, so the k-th
    // instance of either format gets the same seeds. Every setting at 48 kHz,
    // every fourth at the other rates.
    std::thread worker([&] {
        const struct {
            double rate;
            std::size_t stride;
        } rates[] = {{48000.0, 1}, {44100.0, 4}, {96000.0, 4}};
        for (const auto& [rate, stride] : rates) {
            AEffect* vst2Single = vst2Main(vst2host::quietHost);
            AEffect* vst2Double = vst2Main(vst2host::quietHost);
            Instance vst3Single(vst3Module);
            Instance vst3Double(vst3Module);
            if (vst2Single == nullptr || vst2Double == nullptr || !vst3Single.ready() || !vst3Double.ready() ||
                !vst3Single.start(kSample32, 4096, rate) || !vst3Double.start(kSample64, 4096, rate)) {
                ready = false;
            } else {
                for (AEffect* effect : {vst2Single, vst2Double}) {
                    vst2host::dispatch(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
                }
                renderAll<float>(vst2Single, vst3Single.processor, stride, bytes, tally);
                renderAll<double>(vst2Double, vst3Double.processor, stride, bytes, tally);
            }
            for (AEffect* effect : {vst2Single, vst2Double}) {
                if (effect != nullptr) {
                    vst2host::close(effect);
                }
            }
        }
    });
    worker.join();
    if (!ready) {
        std::fprintf(stderr, "an instance could not be created or started\n");
        return 1;
    }

    if (!brimtone::test::writeRender(argv[1], bytes)) {
        return 1;
    }
    std::printf("VST3 against VST 2.4: %ld blocks, %ld samples compared, %ld differ; wrote %zu bytes to %s\n",
                tally.blocks, tally.samples, tally.mismatches, bytes.size(), argv[1]);
    return tally.mismatches == 0 && tally.samples > 0 ? 0 : 1;
}
