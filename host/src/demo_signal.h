// The built-in demo: a few seconds of music-like stereo material generated in
// code, so a render needs nothing downloaded.
#pragma once

#include <vector>

namespace brimtone::host {

constexpr int kDemoSampleRate = 48000;
constexpr int kDemoChannels = 2;

// Interleaved stereo at kDemoSampleRate: a loud chord passage with bass and
// hi-hat, a quiet passage, a stretch of digital silence, a soft swell and a
// final loud phrase that fades out.
std::vector<double> makeDemoSignal();

}  // namespace brimtone::host
