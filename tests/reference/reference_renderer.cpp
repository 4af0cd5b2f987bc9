#include "reference_renderer.h"

#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brimtone::reference {

namespace {

std::uint32_t xorshift(std::uint32_t x) {
    x = x ^ (x << 13);
    x = x ^ (x >> 17);
    x = x ^ (x << 5);
    return x;
}

// Products and sums where both operands may be NaN, as x86 computes them:
// the first operand's NaN comes out (quieted). Written out, because a
// compiler may swap the operands of a * b or a + b.
double quieted(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits |= std::uint64_t{1} << 51;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

double times(double a, double b) {
    return std::isnan(a) ? quieted(a) : a * b;
}

double plus(double a, double b) {
    return std::isnan(a) ? quieted(a) : a + b;
}

void separate(State& s) {
    std::uint32_t d1 = s.noiseL - s.noiseR;
    std::uint32_t d2 = s.noiseR - s.noiseL;
    if (d1 < 0x40000000u || d2 < 0x40000000u) {
        s.noiseR = xorshift(s.noiseR);
    }
}

template <typename Sample>
void render(State& s, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::int32_t n,
            bool singlePrecision) {
    const Sample* in[2] = {inL, inR};
    Sample* out[2] = {outL, outR};
    double* gainField[2] = {&s.gainL, &s.gainR};

    double A = static_cast<double>(s.dryWet);
    double wet = 1.0 - exactCube(1.0 - A);  // pow(1.0 - A, 3.0), correctly rounded
    double dry = 1.0 - wet;
    std::int32_t tailLen = static_cast<std::int32_t>(static_cast<double>(n) * 0.16180339887498948);

    // 1. Carried gains become levels.
    for (int c = 0; c < 2; ++c) {
        if (*gainField[c] > 0) {
            *gainField[c] = 1.0 / *gainField[c];
        }
    }

    // 2. Analysis pass.
    double peak[2] = {0.0, 0.0};
    std::int32_t peakPos[2] = {0, 0};
    if (n > 0) {
        for (std::int32_t k = 0; k < n; ++k) {
            std::int32_t p = k + 1;
            std::int32_t r = n - 1 - k;
            for (int c = 0; c < 2; ++c) {
                double m = std::fabs(static_cast<double>(in[c][k]));
                if (m > *gainField[c] && r < tailLen) {
                    *gainField[c] = m;
                }
                if (m > peak[c]) {
                    peak[c] = m;
                    peakPos[c] = p;
                }
            }
        }
    }

    // 3. Targets and starting gains.
    double target[2];
    double start[2];
    for (int c = 0; c < 2; ++c) {
        double den = dry > peak[c] ? dry : peak[c];
        target[c] = den > 0 ? 1.0 / den : den;
        if (*gainField[c] > 0) {
            *gainField[c] = 1.0 / *gainField[c];
        }
        start[c] = *gainField[c];
    }

    // 4. Render pass.
    for (std::int32_t p = 1; p <= n; ++p) {
        double x[2] = {static_cast<double>(in[0][p - 1]), static_cast<double>(in[1][p - 1])};
        if (std::fabs(x[0]) < 1.18e-23) {
            x[0] = static_cast<double>(s.noiseL) * 1.18e-17;
        }
        if (std::fabs(x[1]) < 1.18e-23) {
            x[1] = static_cast<double>(s.noiseR) * 1.18e-17;
        }
        double y[2];
        for (int c = 0; c < 2; ++c) {
            double gain;
            if (p < peakPos[c]) {
                double fraction = static_cast<double>(p) / static_cast<double>(peakPos[c]);
                double span = target[c] - start[c];
                double ramp = fraction * span;
                gain = ramp + start[c];
            } else {
                gain = target[c];
            }
            double product = times(gain, x[c]);
            double limited = std::fmin(std::fmax(product, -1.0), 1.0);
            double wetPart = limited * wet;
            double dryPart = times(dry, x[c]);
            y[c] = plus(wetPart, dryPart);
        }
        if (singlePrecision) {
            int eL = 0;
            std::frexp(static_cast<double>(static_cast<float>(y[0])), &eL);
            s.noiseL = xorshift(s.noiseL);
            double noiseTermL = (static_cast<double>(s.noiseL) - 2147483647.0) * 3.553e-44;
            y[0] = y[0] + std::pow(2.0, eL + 62) * noiseTermL;

            int eR = 0;
            std::frexp(static_cast<double>(static_cast<float>(y[1])), &eR);
            s.noiseR = xorshift(s.noiseR);
            separate(s);
            double noiseTermR = (static_cast<double>(s.noiseR) - 2147483647.0) * 3.553e-44;
            y[1] = y[1] + std::pow(2.0, eR + 62) * noiseTermR;
        } else {
            s.noiseL = xorshift(s.noiseL);
            s.noiseR = xorshift(s.noiseR);
            separate(s);
        }
        out[0][p - 1] = static_cast<Sample>(y[0]);
        out[1][p - 1] = static_cast<Sample>(y[1]);
    }

    // 5. End of block.
    s.gainL = target[0];
    s.gainR = target[1];
}

}  // namespace

State firstInstanceState() {
    return State{0.0f, 1.0, 1.0, 0u - 41u, 0u - 18467u};
}

State nextInstanceState(DrawSource& draws) {
    std::uint32_t seeds[2];
    for (std::uint32_t& seed : seeds) {
        seed = 1;
        while (seed < 16386) {
            draws.state = draws.state * 214013u + 2531011u;
            std::uint32_t draw = (draws.state >> 16) & 0x7fffu;
            seed = 0u - draw;
        }
    }
    return State{0.0f, 1.0, 1.0, seeds[0], seeds[1]};
}

double exactCube(double x) {
    // A NaN has no cube to round: it passes through the multiplications with
    // its sign and payload, as in x86 arithmetic (MPFR would make a NaN of
    // its own).
    if (std::isnan(x)) {
        return x * x * x;
    }
    mpfr_t v;
    mpfr_init2(v, 53);
    mpfr_set_d(v, x, MPFR_RNDN);
    // Keep the exponent range of a double so that overflow and underflow
    // round as IEEE 754 arithmetic does.
    mpfr_exp_t emin = mpfr_get_emin();
    mpfr_exp_t emax = mpfr_get_emax();
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    int t = mpfr_pow_ui(v, v, 3, MPFR_RNDN);
    t = mpfr_check_range(v, t, MPFR_RNDN);
    mpfr_subnormalize(v, t, MPFR_RNDN);
    double result = mpfr_get_d(v, MPFR_RNDN);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    mpfr_clear(v);
    return result;
}

void renderBlock(State& state, const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) {
    render(state, inL, inR, outL, outR, n, true);
}

void renderBlock(State& state, const double* inL, const double* inR, double* outL, double* outR, std::int32_t n) {
    render(state, inL, inR, outL, outR, n, false);
}

FixedBlocks::FixedBlocks() {
    clear();
}

void FixedBlocks::clear() {
    for (int q = 0; q < 4; ++q) {
        single[q].assign(kSize, 0.0f);
        dual[q].assign(kSize, 0.0);
    }
    gathered = 0;
}

void FixedBlocks::convertTo(bool doublePrecision) {
    if (doublePrecision == inDouble) {
        return;
    }
    for (int q = 0; q < 4; ++q) {
        for (std::int32_t k = 0; k < kSize; ++k) {
            if (doublePrecision) {
                dual[q][k] = static_cast<double>(single[q][k]);
            } else {
                single[q][k] = static_cast<float>(dual[q][k]);
            }
        }
    }
    inDouble = doublePrecision;
}

template <typename Sample>
void FixedBlocks::run(State& state, float dryWet, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                      std::int32_t n, std::vector<Sample> (&queue)[4]) {
    for (std::int32_t k = 0; k < n; ++k) {
        if (gathered == 0) {
            firstFrameDryWet = dryWet;
        }
        // Both inputs are read before the outputs are written.
        Sample left = inL[k];
        Sample right = inR[k];
        outL[k] = queue[2][gathered];
        outR[k] = queue[3][gathered];
        queue[0][gathered] = left;
        queue[1][gathered] = right;
        gathered = gathered + 1;
        if (gathered == kSize) {
            state.dryWet = firstFrameDryWet;
            renderBlock(state, queue[0].data(), queue[1].data(), queue[2].data(), queue[3].data(), kSize);
            gathered = 0;
        }
    }
}

void FixedBlocks::render(State& state, float dryWet, const float* inL, const float* inR, float* outL, float* outR,
                         std::int32_t n) {
    if (n <= 0) {
        return;
    }
    convertTo(false);
    run(state, dryWet, inL, inR, outL, outR, n, single);
}

void FixedBlocks::render(State& state, float dryWet, const double* inL, const double* inR, double* outL,
                         double* outR, std::int32_t n) {
    if (n <= 0) {
        return;
    }
    convertTo(true);
    run(state, dryWet, inL, inR, outL, outR, n, dual);
}

}  // namespace brimtone::reference
