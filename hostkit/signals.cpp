#include "hostkit/signals.h"

#include <cmath>
#include <cstdint>

namespace brimtone::hostkit {

namespace {

constexpr double kPi = 3.14159265358979323846;

double midiToHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// A plucked-string-like tone: a few harmonics with a fast attack and an
// exponential decay.
double pluck(double t, double hz, double decay) {
    if (t < 0.0) return 0.0;
    const double attack = std::min(1.0, t / 0.005);
    const double envelope = attack * std::exp(-t / decay);
    double sum = 0.0;
    for (int h = 1; h <= 4; ++h) sum += std::sin(2.0 * kPi * hz * h * t) / (h * h);
    return envelope * sum * 0.6;
}

struct Passage {
    double start;  // seconds
    double end;
    double level;  // linear gain for the passage
};

}  // namespace

std::vector<double> demoSignal() {
    constexpr double kSeconds = 10.0;
    constexpr double kBeat = 0.25;  // 240 beats per minute in eighths: 120 bpm
    const auto frames = static_cast<std::size_t>(kSeconds * kDemoSampleRate);
    std::vector<double> out(frames * kDemoChannels, 0.0);

    // Loud, quiet, silent, swelling, loud.
    const Passage passages[] = {
        {0.0, 3.0, 0.9}, {3.0, 5.0, 0.04}, {5.0, 6.0, 0.0}, {6.0, 8.0, 0.25}, {8.0, 10.0, 0.8}};
    // A four-chord progression, one chord per bar of eight eighths.
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    const int bass[4] = {45, 41, 36, 43};

    // Noise from a fixed seed, so the demo is the same on every machine and run.
    Lcg32 noise(0x2545f491u);
    double hatState = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kDemoSampleRate;
        double level = 0.0;
        for (const Passage& p : passages) {
            if (t >= p.start && t < p.end) {
                level = p.level;
                // Short fades at passage edges avoid clicks; the swell rises.
                const double in = std::min(1.0, (t - p.start) / 0.01);
                const double outFade = std::min(1.0, (p.end - t) / 0.01);
                level *= std::min(in, outFade);
                if (p.start == 6.0) level *= (t - p.start) / (p.end - p.start);
                if (p.start == 8.0) level *= std::min(1.0, (p.end - t) / 1.0);
            }
        }
        const double hiss = noise.nextUnit();
        if (level == 0.0) continue;  // digital silence stays exactly zero

        const auto step = static_cast<int>(t / kBeat);
        const double stepTime = t - step * kBeat;
        const int bar = (step / 8) % 4;

        // Arpeggio: one chord note per eighth, alternating left and right.
        const int note = chords[bar][step % 3] + ((step % 8) >= 6 ? 12 : 0);
        const double arp = pluck(stepTime, midiToHz(note), 0.18);
        // Bass on every quarter.
        const int bassStep = step / 2;
        const double bassTime = t - bassStep * 2 * kBeat;
        const double low = pluck(bassTime, midiToHz(bass[bar]), 0.35) * 0.9;
        // Pad: the chord held softly.
        double pad = 0.0;
        for (int k = 0; k < 3; ++k) pad += std::sin(2.0 * kPi * midiToHz(chords[bar][k]) * t + k) * 0.06;
        // Hi-hat: high-passed noise bursts on the off-beats.
        hatState = 0.6 * hatState + 0.4 * hiss;
        const double hat = (step % 2 == 1) ? (hiss - hatState) * std::exp(-stepTime / 0.03) * 0.25 : 0.0;

        const double pan = (step % 2 == 0) ? 0.35 : -0.35;
        const double left = low + pad + arp * (1.0 - pan) + hat * 0.8;
        const double right = low + pad + arp * (1.0 + pan) + hat * 1.2;
        out[i * 2] = std::tanh(left) * level;
        out[i * 2 + 1] = std::tanh(right) * level;
    }
    return out;
}

}  // namespace brimtone::hostkit
