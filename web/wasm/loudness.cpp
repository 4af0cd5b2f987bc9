// Loudness for the page (loudness.h).
#include "web/wasm/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brimtone::web {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAbsoluteGate = -70.0;  // LUFS
constexpr double kRelativeGate = -10.0;  // LU, integrated loudness
constexpr double kRangeGate = -20.0;     // LU, loudness range
constexpr int kTaps = 49;                // the oversampler's interpolation filter

double lufs(double energy) { return -0.691 + 10.0 * std::log10(energy); }
double energyOf(double loudness) { return std::pow(10.0, (loudness + 0.691) / 10.0); }

// The mean of the energies at or above `gate`, and how many there were.
double gatedMean(const std::vector<double>& energies, double gate, std::size_t& count) {
    double sum = 0.0;
    count = 0;
    for (const double e : energies) {
        if (e >= gate) {
            sum += e;
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace

LoudnessMeasure::LoudnessMeasure(int sampleRate, int channels) : channelCount(channels) {
    // K-weighting: a high shelf (+4 dB above about 1.7 kHz, the head's
    // effect) then a high-pass (the RLB curve), each a biquad made by the
    // bilinear transform of its analogue prototype at this rate; at 48 kHz
    // they are BS.1770's tabled coefficients.
    const double fs = static_cast<double>(sampleRate);
    {
        const double f0 = 1681.974450955533;
        const double gainDb = 3.999843853973347;
        const double q = 0.7071752369554196;
        const double k = std::tan(kPi * f0 / fs);
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444;
        const double q = 0.5003270373238773;
        const double k = std::tan(kPi * f0 / fs);
        const double a0 = 1.0 + k / q + k * k;
        highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    segmentFrames = std::max<std::int64_t>(1, (static_cast<std::int64_t>(sampleRate) + 5) / 10);

    // True peak: 4x oversampling below 96 kHz, 2x below 192 kHz, none above
    // (the samples are then close enough). A polyphase interpolator of a
    // Hann-windowed sinc of kTaps taps (an odd number: its middle tap falls
    // on the input sample, so phase 0 passes the samples themselves);
    // phase p takes taps p, p + factor, ..., tapsPerPhase of them, the
    // shorter phases padded with zeros.
    factor = sampleRate < 96000 ? 4 : (sampleRate < 192000 ? 2 : 1);
    const int taps = factor == 1 ? 1 : kTaps;
    tapsPerPhase = (taps + factor - 1) / factor;
    phases.assign(static_cast<std::size_t>(factor * tapsPerPhase), 0.0);
    const double middle = (taps - 1) / 2.0;
    for (int t = 0; t < taps; ++t) {
        const double x = (t - middle) / factor;
        const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double window = taps == 1 ? 1.0 : 0.5 * (1.0 - std::cos(2.0 * kPi * t / (taps - 1)));
        phases[static_cast<std::size_t>((t % factor) * tapsPerPhase + t / factor)] = sinc * window;
    }
    for (ChannelState& c : channel) {
        c.history.assign(2 * static_cast<std::size_t>(tapsPerPhase), 0.0);
    }
}

void LoudnessMeasure::add(const float* const* planar, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < channelCount; ++ch) {
            ChannelState& c = channel[ch];
            double x = static_cast<double>(planar[ch][i]);
            if (!std::isfinite(x)) {
                x = 0.0;
                nonFinite += 1.0;
            }
            const double s = shelf.b0 * x + shelf.b1 * c.x1 + shelf.b2 * c.x2 - shelf.a1 * c.s1 - shelf.a2 * c.s2;
            const double y = highPass.b0 * s + highPass.b1 * c.s1 + highPass.b2 * c.s2 - highPass.a1 * c.y1 -
                             highPass.a2 * c.y2;
            c.x2 = c.x1;
            c.x1 = x;
            c.s2 = c.s1;
            c.s1 = s;
            c.y2 = c.y1;
            c.y1 = y;
            c.segmentSum += y * y;

            // The oversampler: the newest sample first in the taps.
            c.at = c.at == 0 ? tapsPerPhase - 1 : c.at - 1;
            c.history[static_cast<std::size_t>(c.at)] = x;
            c.history[static_cast<std::size_t>(c.at + tapsPerPhase)] = x;
            const double* recent = &c.history[static_cast<std::size_t>(c.at)];
            c.peak = std::max(c.peak, std::fabs(x));
            for (int p = 0; p < factor; ++p) {
                const double* h = &phases[static_cast<std::size_t>(p * tapsPerPhase)];
                double v = 0.0;
                for (int j = 0; j < tapsPerPhase; ++j) {
                    v += h[j] * recent[j];
                }
                c.peak = std::max(c.peak, std::fabs(v));
            }
        }
        if (++inSegment == segmentFrames) {
            endSegment();
        }
    }
}

void LoudnessMeasure::endSegment() {
    double energy = 0.0;
    for (int ch = 0; ch < channelCount; ++ch) {
        energy += channel[ch].segmentSum;
        channel[ch].segmentSum = 0.0;
    }
    segments.push_back(energy);
    inSegment = 0;
    const std::size_t count = segments.size();
    const auto mean = [&](std::size_t last) {
        double sum = 0.0;
        for (std::size_t k = count - last; k < count; ++k) sum += segments[k];
        return sum / static_cast<double>(last * static_cast<std::size_t>(segmentFrames));
    };
    if (count >= 4) blocks.push_back(mean(4));
    if (count >= 30 && (count - 30) % 10 == 0) shortTerm.push_back(mean(30));
}

LoudnessFigures LoudnessMeasure::figures() const {
    constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
    LoudnessFigures f{kMinusInfinity, 0.0, kMinusInfinity, nonFinite};

    std::size_t count = 0;
    const double absoluteGate = energyOf(kAbsoluteGate);
    const double loud = gatedMean(blocks, absoluteGate, count);
    if (count > 0) {
        // The relative gate is taken from, and applied to, the blocks that
        // passed the absolute gate: a block must pass both.
        const double relativeGate = std::max(absoluteGate, energyOf(lufs(loud) + kRelativeGate));
        const double gated = gatedMean(blocks, relativeGate, count);
        if (count > 0) f.integrated = lufs(gated);
    }

    const double loudShort = gatedMean(shortTerm, absoluteGate, count);
    if (count > 0) {
        const double rangeGate = energyOf(lufs(loudShort) + kRangeGate);
        std::vector<double> kept;
        for (const double e : shortTerm) {
            if (e >= absoluteGate && e >= rangeGate) kept.push_back(e);
        }
        if (!kept.empty()) {
            std::sort(kept.begin(), kept.end());
            const double last = static_cast<double>(kept.size() - 1);
            const auto low = static_cast<std::size_t>(last * 0.10 + 0.5);
            const auto high = static_cast<std::size_t>(last * 0.95 + 0.5);
            f.range = lufs(kept[high]) - lufs(kept[low]);
        }
    }

    double peak = 0.0;
    for (int ch = 0; ch < channelCount; ++ch) peak = std::max(peak, channel[ch].peak);
    if (peak > 0.0) f.truePeak = 20.0 * std::log10(peak);
    return f;
}

}  // namespace brimtone::web
