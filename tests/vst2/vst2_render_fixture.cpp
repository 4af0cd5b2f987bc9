// Renders a fixed set of inputs through the built plug-in, loaded as a host
// loads it, at 48, 44.1 and 96 kHz (effSetSampleRate), and writes every
// output sample's bytes to one file. The Linux, Windows and aarch64 builds
// must write identical files: the processing is defined
// to the last bit, so any difference is a platform leaking into the audio
// (a runtime-library function, a compiler contraction, a different seed).
//
// Usage: vst2_render_fixture OUTPUT_FILE
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "hostkit/signals.h"
#include "hostkit/vst2_host.h"
#include "tests/render_output.h"

namespace {

namespace vst2host = brimtone::hostkit::vst2host;

// Block lengths in the order the host hands them over, including the empty
// and negative counts a careless host may send.
constexpr std::int32_t kBlockSizes[] = {1, 2, 7, 64, 0, 100, 511, 3, 1031, -5, 4096, 17, 256, 1};

std::int32_t totalLength() {
    std::int32_t total = 0;
    for (std::int32_t n : kBlockSizes) {
        total += n > 0 ? n : 0;
    }
    return total;
}

// Samples that hosts and broken sources deliver: zeros of both signs, values
// around the near-silence threshold, subnormals, the largest finite values,
// infinities and NaN, and overs far above full scale.
template <typename Sample>
std::vector<Sample> hostileSamples() {
    using Limits = std::numeric_limits<Sample>;
    return {Sample(0),
            -Sample(0),
            Sample(1.18e-23),
            Sample(-1.17e-23),
            Sample(1.19e-23),
            Limits::denorm_min(),
            -Limits::min(),
            Sample(1e-30),
            Limits::max(),
            -Limits::max(),
            Limits::infinity(),
            -Limits::infinity(),
            Limits::quiet_NaN(),
            Sample(1.5),
            Sample(-7),
            Sample(1),
            Sample(-1),
            Sample(0.99999994)};
}

// The inputs are made from integers only, so they are the same bits on every
// platform without relying on any runtime-library function: noise at the
// sample type's full precision, with per segment amplitudes (loud, quiet,
// near silence, overs), and the hostile samples scattered over it.
template <typename Sample>
std::vector<Sample> makeChannel(std::uint64_t seed) {
    const std::vector<double> amplitudes = {1.0, 0.5, 0.01, 1e-6, 2.0, 1e-25, 0.25, 1e-3};
    std::vector<Sample> samples = brimtone::hostkit::scaledNoise<Sample>(
        static_cast<std::size_t>(totalLength()), seed, amplitudes, 397, sizeof(Sample) == sizeof(float) ? 23 : 52);
    brimtone::hostkit::scatter(samples, hostileSamples<Sample>(), 331, static_cast<std::size_t>(seed % 97));
    return samples;
}

// Dry/Wet settings: an even sweep over 0..1 and the values a host may send
// outside it. 0.256051034f (bits 0x3e83191f) is one where glibc's pow(1 - A, 3)
// rounds differently on x86-64 without FMA (one ulp low) than on aarch64: the
// wet share's cube must not depend on the runtime library.
std::vector<float> dryWetSettings() {
    std::vector<float> values;
    for (int k = 0; k <= 63; ++k) {
        values.push_back(static_cast<float>(k) / 63.0f);
    }
    for (float v : {0.7f, 0.999f, 1e-7f, 0.99999994f, 0.256051034f, 1.5f, -0.25f,
                    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        values.push_back(v);
    }
    return values;
}

// Runs every `stride`th setting through one instance, block by block, out of
// place and then in place, and appends the outputs' bytes.
template <typename Sample>
void renderAll(AEffect* effect, std::size_t stride, std::vector<unsigned char>& bytes) {
    const std::vector<Sample> inL = makeChannel<Sample>(0x9e3779b97f4a7c15ull + sizeof(Sample));
    const std::vector<Sample> inR = makeChannel<Sample>(0xd1b54a32d192ed03ull + sizeof(Sample));
    std::vector<Sample> outL(inL.size()), outR(inR.size());
    const auto append = [&bytes](const std::vector<Sample>& samples) {
        const auto* first = reinterpret_cast<const unsigned char*>(samples.data());
        bytes.insert(bytes.end(), first, first + samples.size() * sizeof(Sample));
    };
    const std::vector<float> settings = dryWetSettings();
    for (std::size_t k = 0; k < settings.size(); k += stride) {
        effect->setParameter(effect, 0, settings[k]);
        for (bool inPlace : {false, true}) {
            std::vector<Sample> bufL = inL, bufR = inR;
            std::size_t offset = 0;
            for (std::int32_t n : kBlockSizes) {
                Sample* in[2] = {bufL.data() + offset, bufR.data() + offset};
                Sample* out[2] = {outL.data() + offset, outR.data() + offset};
                vst2host::process(effect, in, inPlace ? in : out, n);
                offset += static_cast<std::size_t>(n > 0 ? n : 0);
            }
            append(inPlace ? bufL : outL);
            append(inPlace ? bufR : outR);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vst2_render_fixture OUTPUT_FILE\n");
        return 2;
    }
    const vst2host::Library plugin(BRIMTONE_PLUGIN_PATH);
    if (plugin.pluginMain() == nullptr) {
        std::fprintf(stderr, "cannot load the plug-in: %s\n", plugin.error().c_str());
        return 1;
    }

    // Instances are created in a fixed order on this one thread, so they get
    // the same generator seeds on every platform. Every setting at 48 kHz,
    // every fourth at the other rates.
    std::vector<unsigned char> bytes;
    const struct {
        float rate;
        std::size_t stride;
    } rates[] = {{48000.0f, 1}, {44100.0f, 4}, {96000.0f, 4}};
    for (const auto& [rate, stride] : rates) {
        AEffect* single = plugin.pluginMain()(vst2host::quietHost);
        AEffect* dual = plugin.pluginMain()(vst2host::quietHost);
        if (single == nullptr || dual == nullptr) {
            std::fprintf(stderr, "the plug-in created no instance\n");
            return 1;
        }
        for (AEffect* effect : {single, dual}) vst2host::dispatch(effect, effSetSampleRate, 0, 0, nullptr, rate);
        renderAll<float>(single, stride, bytes);
        renderAll<double>(dual, stride, bytes);
        vst2host::close(single);
        vst2host::close(dual);
    }

    if (!brimtone::test::writeRender(argv[1], bytes)) {
        return 1;
    }
    std::printf("wrote %zu bytes to %s\n", bytes.size(), argv[1]);
    return 0;
}
