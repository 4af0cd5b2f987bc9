// A deliberately plain renderer, written step by step from the description of
// the effect with the C library's own functions, to check the production
// renderer against bit for bit. Slow on purpose; never used by the plug-in.
#pragma once

#include <cstdint>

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

// The cube of x, rounded once to the nearest double (computed with MPFR).
double exactCube(double x);

void renderBlock(State& state, const float* inL, const float* inR, float* outL, float* outR, std::int32_t n);
void renderBlock(State& state, const double* inL, const double* inR, double* outL, double* outR, std::int32_t n);

}  // namespace brimtone::reference
