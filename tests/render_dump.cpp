// Renders a fixed series of blocks (every length from 0 to 299, then longer
// ones; music-like samples mixed with zeros, near-silence, subnormals,
// infinities and NaNs; "Dry/Wet" from 0 to beyond 1 and infinite) in both
// precisions on one render path and writes every output sample's bytes and
// the final generator states to a file. The same program built for another
// processor or for WebAssembly must write the same bytes on every path:
//
//   render_dump avx512 a.bin && render_dump portable b.bin && cmp a.bin b.bin
//
// OUTPUT "-" writes to standard output. Prints "<path> is not available on
// this processor" and exits with 2 if this build or processor lacks the path. CTest runs it on every path the build
// offers and compares the files (render_dump.cmake); the browser build's
// copies run in Node (scripts/test-web.sh).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/block_renderer.h"

namespace {

using brimtone::RenderPath;

class Draws {
public:
    explicit Draws(std::uint64_t seed) : state(seed) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 11);
    }
    double sample() {
        switch (next() % 30) {
            case 0: return 0.0;
            case 1: return -0.0;
            case 2: return 1e-24 * (next() % 20);
            case 3: return std::numeric_limits<double>::quiet_NaN();
            case 4: return (next() & 1 ? 1 : -1) * std::numeric_limits<double>::infinity();
            case 5: return 4e-310;
            case 6: return 3.0;
            default: return (static_cast<double>(next() % 2000001) - 1000000.0) / 1000000.0;
        }
    }

private:
    std::uint64_t state;
};

template <typename Sample>
void renderSeries(std::uint64_t seed, std::FILE* out) {
    Draws draws(seed);
    brimtone::ProcessingState state;
    state.noiseL = 0u - 77u;
    state.noiseR = 0u - 12345u;
    const float dryWet[] = {0.7f, 0.0f, 1.0f, 0.256051034f, 2.5f, -1.0f, std::numeric_limits<float>::infinity()};
    std::vector<Sample> inL, inR, outL, outR;
    for (int block = 0; block < 400; ++block) {
        const int n = block < 300 ? block : static_cast<int>(draws.next() % 1500);
        state.dryWet = dryWet[block % 7];
        inL.resize(static_cast<std::size_t>(n));
        inR.resize(static_cast<std::size_t>(n));
        outL.assign(static_cast<std::size_t>(n), Sample(0));
        outR.assign(static_cast<std::size_t>(n), Sample(0));
        for (std::size_t k = 0; k < inL.size(); ++k) {
            inL[k] = static_cast<Sample>(draws.sample());
            inR[k] = static_cast<Sample>(draws.sample());
        }
        brimtone::renderBlock(state, inL.data(), inR.data(), outL.data(), outR.data(), n);
        if (n > 0) {  // an empty vector's data() may be null, which fwrite must not get
            std::fwrite(outL.data(), sizeof(Sample), outL.size(), out);
            std::fwrite(outR.data(), sizeof(Sample), outR.size(), out);
        }
    }
    std::fwrite(&state.noiseL, sizeof state.noiseL, 1, out);
    std::fwrite(&state.noiseR, sizeof state.noiseR, 1, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_dump PATH OUTPUT (PATH: portable, avx2, avx512, neon, simd128;"
                             " OUTPUT - for standard output)\n");
        return 1;
    }
    RenderPath path = RenderPath::kAutomatic;
    for (RenderPath p : {RenderPath::kPortable, RenderPath::kAvx2, RenderPath::kAvx512, RenderPath::kNeon,
                         RenderPath::kSimd128}) {
        if (std::strcmp(argv[1], brimtone::renderPathName(p)) == 0) {
            path = p;
        }
    }
    if (path == RenderPath::kAutomatic) {
        std::fprintf(stderr, "unknown path %s\n", argv[1]);
        return 1;
    }
    if (!brimtone::forceRenderPath(path)) {
        std::fprintf(stderr, "%s is not available on this processor\n", argv[1]);
        return 2;
    }
    // Standard output for the WebAssembly builds, whose runtime gives the
    // program no file system.
    const bool toStdout = std::strcmp(argv[2], "-") == 0;
    std::FILE* out = toStdout ? stdout : std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        renderSeries<float>(seed * 7919, out);
        renderSeries<double>(seed * 104729, out);
    }
    return (toStdout ? std::fflush(out) : std::fclose(out)) == 0 ? 0 : 1;
}
