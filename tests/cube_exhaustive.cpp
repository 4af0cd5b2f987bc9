// Checks the renderer's correctly rounded cube for every single-precision
// Dry/Wet value A from 0 to 1: cubeRounded(1 - A) must equal the exact cube
// of (1 - A) rounded once to the nearest double. Also counts how often the
// runtime library's pow(1 - A, 3.0) differs from that, for comparison.
//
// Usage: cube_exhaustive [STRIDE [THREADS]]
//   STRIDE  check every STRIDE-th float (default 1: all of them)
//   THREADS worker threads (default 2)
// Exits non-zero if cubeRounded is wrong for any value.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "dsp/exact_math.h"

namespace {

// IEEE binary128: GCC's __float128 on x86, long double on 64-bit ARM Linux.
#if defined(__aarch64__)
typedef long double Quad;
static_assert(__LDBL_MANT_DIG__ == 113, "long double is binary128 here");
#else
__extension__ typedef __float128 Quad;
#endif

double nextUp(double x) {
    return brimtone::doubleFromBits(brimtone::bitsOf(x) + 1);
}

double nextDown(double x) {
    return brimtone::doubleFromBits(brimtone::bitsOf(x) - 1);
}

// The cube of a double in (0, 1], rounded once to the nearest double (ties to
// even). Independent of the integer method under test: binary128 holds the
// square exactly (106 bits); the square is split into two doubles so that
// both partial products with x are exact too, and their sum is taken as a
// rounded binary128 value t plus its exact error (Knuth's two-sum). Rounding t
// to double is then right unless t lies exactly on a midpoint between two
// doubles, where the error's sign decides.
double exactCube(double x) {
    const Quad q = x;
    const Quad square = q * q;
    const double squareHi = static_cast<double>(square);
    const double squareLo = static_cast<double>(square - squareHi);
    const Quad a = static_cast<Quad>(squareHi) * q;
    const Quad b = static_cast<Quad>(squareLo) * q;
    const Quad t = a + b;
    const Quad bVirtual = t - a;
    const Quad error = (a - (t - bVirtual)) + (b - bVirtual);

    const double rounded = static_cast<double>(t);
    if (static_cast<Quad>(rounded) == t || error == 0) {
        return rounded;
    }
    const double other = static_cast<Quad>(rounded) < t ? nextUp(rounded) : nextDown(rounded);
    const Quad midpoint = (static_cast<Quad>(rounded) + static_cast<Quad>(other)) / 2;
    if (t != midpoint) {
        return rounded;
    }
    const double lower = rounded < other ? rounded : other;
    const double upper = rounded < other ? other : rounded;
    return error > 0 ? upper : lower;
}

struct Counts {
    std::uint64_t checked = 0;
    std::uint64_t cubeWrong = 0;
    std::uint64_t powDiffers = 0;
    std::uint64_t powOffByMoreThanOneUlp = 0;
    std::uint32_t firstWrongBits = 0;
    std::uint32_t firstPowBits = 0;
};

constexpr std::uint32_t kOneBits = 0x3f800000u;  // 1.0f

Counts checkRange(std::uint32_t first, std::uint32_t stride, std::uint32_t step) {
    Counts c;
    for (std::uint64_t bits = first; bits <= kOneBits; bits += static_cast<std::uint64_t>(stride) * step) {
        const auto b = static_cast<std::uint32_t>(bits);
        float a;
        std::memcpy(&a, &b, sizeof a);
        const double d = 1.0 - static_cast<double>(a);
        const double exact = exactCube(d);
        ++c.checked;
        if (brimtone::bitsOf(brimtone::cubeRounded(d)) != brimtone::bitsOf(exact)) {
            if (c.cubeWrong++ == 0) {
                c.firstWrongBits = b;
            }
        }
        const double viaPow = std::pow(d, 3.0);
        if (brimtone::bitsOf(viaPow) != brimtone::bitsOf(exact)) {
            if (c.powDiffers++ == 0) {
                c.firstPowBits = b;
            }
            const auto distance = static_cast<std::int64_t>(brimtone::bitsOf(viaPow) - brimtone::bitsOf(exact));
            if (distance > 1 || distance < -1) {
                ++c.powOffByMoreThanOneUlp;
            }
        }
    }
    return c;
}

float floatFromBits(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const auto stride = static_cast<std::uint32_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1);
    const auto threads = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2);
    if (stride == 0 || threads == 0) {
        std::fprintf(stderr, "usage: cube_exhaustive [STRIDE [THREADS]]\n");
        return 2;
    }

    // Spot checks of the exact method itself, reasoned by hand: 0.5^3 and
    // 1^3 are exact; (1 - 2^-24)^3 = 1 - 3*2^-24 + 3*2^-48 - 2^-72 rounds to
    // 1 - 3*2^-24 + 3*2^-48 (the 2^-72 term is below half an ulp, 2^-54).
    const double d = 1.0 - 0x1p-24;
    const double expected = 1.0 - 3 * 0x1p-24 + 3 * 0x1p-48;
    if (exactCube(0.5) != 0.125 || exactCube(1.0) != 1.0 || exactCube(d) != expected) {
        std::fprintf(stderr, "the exact cube itself is wrong\n");
        return 1;
    }

    std::vector<Counts> results(threads);
    std::vector<std::thread> workers;
    for (std::uint32_t t = 0; t < threads; ++t) {
        workers.emplace_back([&results, t, stride, threads] { results[t] = checkRange(t * stride, stride, threads); });
    }
    for (std::thread& w : workers) {
        w.join();
    }

    Counts total;
    for (const Counts& c : results) {
        total.checked += c.checked;
        total.powOffByMoreThanOneUlp += c.powOffByMoreThanOneUlp;
        if (c.cubeWrong != 0 && (total.cubeWrong == 0 || c.firstWrongBits < total.firstWrongBits)) {
            total.firstWrongBits = c.firstWrongBits;
        }
        if (c.powDiffers != 0 && (total.powDiffers == 0 || c.firstPowBits < total.firstPowBits)) {
            total.firstPowBits = c.firstPowBits;
        }
        total.cubeWrong += c.cubeWrong;
        total.powDiffers += c.powDiffers;
    }

    std::printf("values of A checked:              %llu\n", static_cast<unsigned long long>(total.checked));
    std::printf("cubeRounded(1 - A) wrong:         %llu\n", static_cast<unsigned long long>(total.cubeWrong));
    std::printf("pow(1 - A, 3.0) not correctly rounded: %llu (%.4f%%), more than 1 ulp off: %llu\n",
                static_cast<unsigned long long>(total.powDiffers),
                100.0 * static_cast<double>(total.powDiffers) / static_cast<double>(total.checked),
                static_cast<unsigned long long>(total.powOffByMoreThanOneUlp));
    if (total.powDiffers != 0) {
        std::printf("first such A: %.9g (bits 0x%08x)\n", static_cast<double>(floatFromBits(total.firstPowBits)),
                    total.firstPowBits);
    }
    if (total.cubeWrong != 0) {
        std::printf("first wrong A: %.9g (bits 0x%08x)\n", static_cast<double>(floatFromBits(total.firstWrongBits)),
                    total.firstWrongBits);
        return 1;
    }
    return 0;
}
