// A deliberately plain renderer, written step by step from the description of
// the effect with the C library's own functions, to check the production
// renderer against bit for bit. Slow on purpose; never used by the plug-in.
#pragma once

#include <cstdint>
#include <vector>

namespace brimtone::reference {

struct State {
    float dryWet;
    double gainL;
    double gainR;
    std::uint32_t noiseL;
    std::uint32_t noiseR;
};

// The state of the first instance created on a fresh thread.
State firstInstanceState();

// What instances created on one thread draw their generator seeds from: a
// linear congruential sequence whose state starts at 1 on every thread.
struct DrawSource {
    std::uint32_t state = 1;
};

// The starting state of the next instance created on the thread whose draws
// `draws` follows (left generator seeded first, then the right one); takes
// the draws that instance takes.
State nextInstanceState(DrawSource& draws);

// The cube of x, rounded once to the nearest double (computed with MPFR).
double exactCube(double x);

void renderBlock(State& state, const float* inL, const float* inR, float* outL, float* outR, std::int32_t n);
void renderBlock(State& state, const double* inL, const double* inR, double* outL, double* outR, std::int32_t n);

// Brimtone Steady's queue: the frames a host hands over, whatever its blocks,
// are gathered into blocks of 512, each rendered by renderBlock when its last
// frame arrives, with the Dry/Wet value given with its first frame; the
// output lags the input by 512 frames, silence first. A host that changes
// precision keeps its stream: the queued frames are converted to the new
// precision. Frame by frame, with no shortcut.
class FixedBlocks {
public:
    static constexpr std::int32_t kSize = 512;

    FixedBlocks();

    // Silence queued and nothing gathered, as at the start.
    void clear();

    // One host block of n frames at `dryWet`; n <= 0 does nothing.
    void render(State& state, float dryWet, const float* inL, const float* inR, float* outL, float* outR,
                std::int32_t n);
    void render(State& state, float dryWet, const double* inL, const double* inR, double* outL, double* outR,
                std::int32_t n);

private:
    template <typename Sample>
    void run(State& state, float dryWet, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
             std::int32_t n, std::vector<Sample> (&queue)[4]);
    void convertTo(bool doublePrecision);

    // Input left and right, then output left and right, in each precision.
    std::vector<float> single[4];
    std::vector<double> dual[4];
    bool inDouble = false;
    std::int32_t gathered = 0;
    float firstFrameDryWet = 0.0f;
};

}  // namespace brimtone::reference
