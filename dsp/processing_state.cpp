#include "dsp/processing_state.h"

namespace brimtone {

namespace {

// Constant-initialised, so no thread-local wrapper or allocation is involved.
thread_local std::uint32_t drawState = 1;

}  // namespace

std::uint32_t drawRandom() noexcept {
    drawState = drawState * 214013u + 2531011u;
    return (drawState >> 16) & 0x7fffu;
}

std::uint32_t seedGenerator() noexcept {
    return seedFromDraws(drawRandom);
}

ProcessingState::ProcessingState() noexcept {
    noiseL = seedGenerator();
    noiseR = seedGenerator();
}

}  // namespace brimtone
