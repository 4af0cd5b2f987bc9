// Renders the fixed run of clap_render_table.h through Brimtone.clap, in 32
// and 64 bits, out of place and in place, activated at 48, 44.1 and 96 kHz
// (and at another rate where the run deactivates and activates again), and
// writes every output sample's bytes to one file. The Linux, Windows and
// aarch64 modules must write the same bytes.
//
// Usage: clap_render_fixture OUTPUT_FILE
#include <cstdio>
#include <cstring>
#include <vector>

#include "clap_render_table.h"
#include "clap_test_host.h"
#include "tests/render_output.h"

namespace {

using namespace brimtone::test;

template <typename Sample>
bool renderRun(const ClapModule& module, bool inPlace, double rate, double cycleRate, std::vector<unsigned char>& bytes) {
    ClapInstance p(module);
    if (p.plugin == nullptr || !p.plugin->activate(p.plugin, rate, 1, 512) || !p.plugin->startProcessing(p.plugin)) {
        return false;
    }
    const std::size_t total = tableLength();
    std::vector<Sample> inL = testSignal<Sample>(total, 0x9e3779b97f4a7c15ull);
    std::vector<Sample> inR = testSignal<Sample>(total, 0xd1b54a32d192ed03ull);
    std::vector<Sample> outL(total), outR(total);
    EventList events;
    std::size_t at = 0;
    bool ok = true;
    for (const Block& b : blockTable()) {
        if (b.cycle) {
            p.plugin->stopProcessing(p.plugin);
            p.plugin->deactivate(p.plugin);
            ok = ok && p.plugin->activate(p.plugin, cycleRate, 1, 512) && p.plugin->startProcessing(p.plugin);
        }
        if (b.reset) {
            p.plugin->reset(p.plugin);
        }
        events.clear();
        for (float v : b.dryWets) {
            events.addParamValue(0, static_cast<double>(v));
        }
        Sample* l = inPlace ? inL.data() + at : outL.data() + at;
        Sample* r = inPlace ? inR.data() + at : outR.data() + at;
        // Handed over with every constant bit set, a rendered block clears them.
        std::uint64_t constantMask = 0;
        ok = ok && processBlock(p.plugin, inL.data() + at, inR.data() + at, l, r, b.frames, events.get(),
                                &constantMask) == clap::kProcessContinue;
        ok = ok && constantMask == 0;
        at += b.frames;
    }
    p.plugin->stopProcessing(p.plugin);
    p.plugin->deactivate(p.plugin);
    for (const std::vector<Sample>* channel : {inPlace ? &inL : &outL, inPlace ? &inR : &outR}) {
        const auto* first = reinterpret_cast<const unsigned char*>(channel->data());
        bytes.insert(bytes.end(), first, first + channel->size() * sizeof(Sample));
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: clap_render_fixture OUTPUT_FILE\n");
        return 2;
    }
    ClapModule module(BRIMTONE_CLAP_PATH);
    if (module.factory == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", BRIMTONE_CLAP_PATH, module.error().c_str());
        return 1;
    }
    // Instances are created in a fixed order on this one thread, so they get
    // the same generator seeds on every platform.
    std::vector<unsigned char> bytes;
    const struct {
        double rate;
        double cycleRate;
    } rates[] = {{48000.0, 44100.0}, {44100.0, 96000.0}, {96000.0, 48000.0}};
    for (const auto& [rate, cycleRate] : rates) {
        for (bool inPlace : {false, true}) {
            if (!renderRun<float>(module, inPlace, rate, cycleRate, bytes) ||
                !renderRun<double>(module, inPlace, rate, cycleRate, bytes)) {
                std::fprintf(stderr, "the plug-in refused a call of the run or claimed a constant channel\n");
                return 1;
            }
        }
    }
    if (!brimtone::test::writeRender(argv[1], bytes)) {
        return 1;
    }
    std::printf("wrote %zu bytes to %s\n", bytes.size(), argv[1]);
    return 0;
}
