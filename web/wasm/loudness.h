// Loudness as EBU R 128 measures it, for the page: integrated loudness
// (ITU-R BS.1770-4: K-weighting, 400 ms blocks every 100 ms, the absolute
// gate at -70 LUFS and the relative one 10 LU below), loudness range (EBU
// Tech 3342: 3 s short-term blocks every second, gated at -70 LUFS and 20 LU
// below, the spread from the 10th to the 95th percentile) and true peak (the
// largest sample after 4x oversampling below 96 kHz, 2x below 192 kHz).
// Written for the module from the published definitions, so that the page
// shows the figures plughost prints.
#pragma once

#include <cstdint>
#include <vector>

namespace brimtone::web {

struct LoudnessFigures {
    double integrated;  // LUFS; -infinity for silence (no block above the gate)
    double range;       // LU
    double truePeak;    // dBTP; -infinity for digital silence
    double nonFinite;   // samples that were NaN or infinite, measured as silence
};

class LoudnessMeasure {
public:
    // channels: 1 or 2 (each weighted 1, as left and right are).
    LoudnessMeasure(int sampleRate, int channels);

    // n frames of planar samples.
    void add(const float* const* planar, std::int64_t n);
    LoudnessFigures figures() const;

private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
    };
    struct ChannelState {
        // The two filter stages, direct form I: the shelf's last inputs
        // (x), its last outputs (s, the high-pass's inputs) and the
        // high-pass's last outputs (y).
        double x1 = 0, x2 = 0, s1 = 0, s2 = 0, y1 = 0, y2 = 0;
        double segmentSum = 0;
        // The oversampler's input, the last tapsPerPhase samples newest
        // first from history[at], each kept twice (at i and i +
        // tapsPerPhase), so that they read as one run.
        std::vector<double> history;
        std::int32_t at = 0;
        double peak = 0;
    };

    void endSegment();

    int channelCount;
    Biquad shelf{};
    Biquad highPass{};
    std::int64_t segmentFrames;  // 100 ms
    std::int64_t inSegment = 0;
    ChannelState channel[2];
    // Each 100 ms segment's K-weighted energy (mean square summed over the
    // channels); the blocks are made from them.
    std::vector<double> segments;
    std::vector<double> blocks;      // 400 ms, every 100 ms
    std::vector<double> shortTerm;   // 3 s, every second
    int factor;                      // oversampling
    int tapsPerPhase;
    std::vector<double> phases;      // factor x tapsPerPhase
    double nonFinite = 0;
};

}  // namespace brimtone::web
