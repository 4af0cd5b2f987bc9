#include "core/plugin_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fixed_text.h"
#include "dsp/block_renderer.h"

namespace brimtone {

void formatValue(float value, char* text, std::int32_t maxLen) noexcept {
    if (maxLen <= 0) {
        text[0] = '\0';
        return;
    }
    const auto width = static_cast<std::size_t>(maxLen);
    double v = static_cast<double>(value);
    if (std::isnan(v)) {
        v = 0.0;
    }
    const bool negative = v < 0.0;
    if (negative ? v < -9999999.0 : v > 99999999.0) {
        copyFixedText(text, "Huge!", width + 1);
        return;
    }
    if (negative) {
        v = -v;
    }

    char buffer[64];
    std::size_t used = 0;
    if (negative) {
        buffer[used++] = '-';
    }

    // Integer digits: at most the ones that leave room for the point, keeping
    // the least significant ones when the integer part is too long.
    const double integral = std::floor(v);
    auto whole = static_cast<std::uint32_t>(integral);
    char digits[16];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    const std::size_t room = width > used + 1 ? width - used - 1 : 1;
    if (count > room) {
        count = room;
    }
    while (count > 0) {
        buffer[used++] = digits[--count];
    }
    buffer[used++] = '.';

    // Fractional digits, cut off. A float's fraction has at most 24
    // significant bits and each step by ten adds at most 4, so every step
    // below is exact in double precision for the widths used here.
    double fraction = v - integral;
    while (used < width && used < sizeof buffer - 1) {
        fraction *= 10.0;
        const double digit = std::floor(fraction);
        buffer[used++] = static_cast<char>('0' + static_cast<int>(digit));
        fraction -= digit;
    }
    copyFixedText(text, std::string_view(buffer, used), width + 1);
}

DisplayText dryWetText(float value) noexcept {
    DisplayText text{};
    formatValue(value, text.data(), kDisplayLength);
    return text;
}

std::optional<float> parseDryWetText(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\0')) {
        text.remove_suffix(1);
    }
    // Plain decimal only, parsed by hand so that no locale can change the
    // point, and exactly: the digits are gathered as an integer and divided
    // by a power of ten once.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t mantissa = 0;
    int scale = 0;
    int digitCount = 0;
    bool point = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            ++digitCount;
            // Beyond 18 significant digits the rest cannot matter for a
            // float in 0..1; integer digits still count towards the size.
            if (mantissa < 100000000000000000ull) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
                scale += point ? 1 : 0;
            } else if (!point) {
                return 1.0f;  // far above 1
            }
        } else {
            return std::nullopt;
        }
    }
    if (digitCount == 0) {
        return std::nullopt;
    }
    if (negative && mantissa != 0) {
        return 0.0f;
    }
    double divisor = 1.0;
    for (int i = 0; i < scale; ++i) {
        divisor *= 10.0;
    }
    // The smallest float at or above the decimal: the display cuts digits
    // off, so that float shows the same text again.
    const double value = static_cast<double>(mantissa) / divisor;
    float nearest = static_cast<float>(value);
    if (static_cast<double>(nearest) < value) {
        nearest = std::nextafter(nearest, 2.0f);
    }
    return mendDryWet(nearest);
}

float mendDryWet(float value) noexcept {
    if (std::isnan(value) || value < 0.0f) {
        return 0.0f;
    }
    return value > 1.0f ? 1.0f : value;
}

StateBytes PluginCore::saveState() const noexcept {
    const float value = dryWet();
    StateBytes bytes{};
    std::memcpy(bytes.data(), &value, kStateSize);
    return bytes;
}

bool PluginCore::loadState(const void* data, std::size_t size) noexcept {
    if (data == nullptr || size < kStateSize) {
        return false;
    }
    // A state comes from a project file: out-of-range values are repaired,
    // and a NaN, which would silence the instance for good, becomes dry.
    float value;
    std::memcpy(&value, data, kStateSize);
    setDryWet(value);
    return true;
}

namespace {

// log2 of 1 + i / 256 for i = 0..256, worked out by the compiler from the
// atanh series (ln m = 2 atanh((m - 1) / (m + 1))), so that no library
// logarithm, and no platform's rounding of one, is involved.
struct Log2Table {
    std::array<double, 257> at{};
    constexpr Log2Table() {
        for (std::size_t i = 0; i <= 256; ++i) {
            const double m = 1.0 + static_cast<double>(i) / 256.0;
            const double s = (m - 1.0) / (m + 1.0);
            const double s2 = s * s;
            double power = s;
            double sum = 0.0;
            for (int k = 1; k < 60; k += 2) {
                sum += power / static_cast<double>(k);
                power *= s2;
            }
            at[i] = 2.0 * sum * 1.4426950408889634;  // / ln 2
        }
    }
};
constexpr Log2Table kLog2{};

}  // namespace

float meterDb(float gain) noexcept {
    // A few integer steps, one table lookup and a straight line between two
    // entries, no branch that depends on the audio beyond the floor: the
    // processing call of every format pays this once per block per channel.
    std::uint32_t bits;
    std::memcpy(&bits, &gain, sizeof bits);
    bits &= 0x7fffffffu;  // |gain|
    if (bits == 0 || bits > 0x7f800000u) {
        return kMeterFloorDb;  // 0 or NaN: nothing passes
    }
    // Infinity reads as a huge exponent, and a subnormal gain (far below the
    // floor) as a tiny one: the clamp below takes both.
    const int exponent = static_cast<int>(bits >> 23) - 127;
    const std::size_t index = (bits >> 15) & 0xffu;
    const double fraction = static_cast<double>(bits & 0x7fffu) * (1.0 / 32768.0);
    const double low = kLog2.at[index];
    const double octaves = static_cast<double>(exponent) + (low + fraction * (kLog2.at[index + 1] - low));
    constexpr double kDbPerOctave = 6.0205999132796239;  // 20 log10(2)
    const double db = kDbPerOctave * octaves;
    return static_cast<float>(std::min(std::max(db, static_cast<double>(kMeterFloorDb)),
                                       static_cast<double>(kMeterCeilingDb)));
}

DisplayText meterText(double db) noexcept {
    if (std::isnan(db)) {
        db = static_cast<double>(kMeterFloorDb);
    }
    db = std::min(std::max(db, static_cast<double>(kMeterFloorDb)), static_cast<double>(kMeterCeilingDb));
    const auto tenths = static_cast<std::int32_t>(std::lround(std::fabs(db) * 10.0));
    char buffer[16];
    std::size_t used = 0;
    if (tenths != 0) {
        buffer[used++] = db < 0.0 ? '-' : '+';
    }
    char digits[8];
    std::size_t count = 0;
    std::int32_t whole = tenths / 10;
    do {
        digits[count++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (count > 0) {
        buffer[used++] = digits[--count];
    }
    buffer[used++] = '.';
    buffer[used++] = static_cast<char>('0' + tenths % 10);
    DisplayText text{};
    copyFixedText(text.data(), std::string_view(buffer, used), text.size());
    return text;
}

namespace {

std::uint64_t packGains(float left, float right) noexcept {
    std::uint32_t l;
    std::uint32_t r;
    std::memcpy(&l, &left, sizeof l);
    std::memcpy(&r, &right, sizeof r);
    return (static_cast<std::uint64_t>(r) << 32) | l;
}

// The left and right gains packGains put into one word.
std::array<float, 2> unpackGains(std::uint64_t bits) noexcept {
    const auto l = static_cast<std::uint32_t>(bits);
    const auto r = static_cast<std::uint32_t>(bits >> 32);
    std::array<float, 2> gains;
    std::memcpy(&gains[0], &l, sizeof l);
    std::memcpy(&gains[1], &r, sizeof r);
    return gains;
}

constexpr float kUnity = 1.0f;

}  // namespace

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the meter must be a lock-free atomic");

PluginCore::PluginCore(const PluginIdentity& identity) noexcept
    : plugin(&identity), seedL(state.noiseL), seedR(state.noiseR), meterBits(packGains(kUnity, kUnity)) {}

void PluginCore::reset() noexcept {
    state.gainL = 1.0;
    state.gainR = 1.0;
    state.noiseL = seedL;
    state.noiseR = seedR;
    fixedBlocks.clear();
    startMeterOver();
}

void PluginCore::publishGains(std::array<float, 2> gains) noexcept {
    meterBits.store(packGains(gains[0], gains[1]), std::memory_order_relaxed);
}

void PluginCore::startMeterOver() noexcept {
    publishGains({kUnity, kUnity});
    untilReport = 0;
    reportDue = false;
}

void PluginCore::setGainMeterPublished(bool published) noexcept {
    // Hosts may say the same again before every block (an LV2 host connects
    // its ports before each run): only a change starts the meter over.
    if (published != meterPublished) {
        meterPublished = published;
        startMeterOver();
    }
}

float PluginCore::gainMeterBoth() const noexcept {
    const auto [left, right] = unpackGains(meterBits.load(std::memory_order_relaxed));
    const double a = std::fabs(static_cast<double>(left));
    const double b = std::fabs(static_cast<double>(right));
    // Which channel changes the level more, from the gains themselves:
    // |log b| > |log a| exactly when log(b / a) and log(a b) have the same
    // sign, so the right one when b > a and a b > 1, or b < a and a b < 1
    // (a b is exact in double). On the same side of unity the dB follow the
    // gains, so where they tie the two read alike. Near a tie across unity,
    // near the clamps, and for 0 or NaN, both are turned into dB and
    // compared as gainMeter().both() compares them. The bitwise operators
    // keep the compiler from making a branch of the choice.
    constexpr double kInsideFloor = 1.6e-5;    // above -96 dB
    constexpr double kInsideCeiling = 6.3e4;  // below +96 dB
    const double product = a * b;
    const bool plain = (a >= kInsideFloor) & (a <= kInsideCeiling) & (b >= kInsideFloor) & (b <= kInsideCeiling);
    const bool across = (a >= 1.0) != (b >= 1.0);
    const bool nearTie = across & (std::fabs(product - 1.0) < 1e-3);
    if ((!plain) | nearTie) {
        return GainReading{meterDb(left), meterDb(right)}.both();
    }
    const bool takeRight = ((b > a) & (product > 1.0)) | ((b < a) & (product < 1.0));
    return meterDb(pickChannel(takeRight, left, right));
}

GainReading PluginCore::gainMeter() const noexcept {
    const auto [left, right] = unpackGains(meterBits.load(std::memory_order_relaxed));
    return GainReading{meterDb(left), meterDb(right)};
}

void PluginCore::settleCarriedGains() noexcept {
    // The renderer's block of no samples reads and writes nothing and leaves
    // the generators alone; it only ends the block by storing the targets.
    state.dryWet.store(dryWet(), std::memory_order_relaxed);
    renderBlock(state, static_cast<const float*>(nullptr), nullptr, nullptr, nullptr, 0);
}

void PluginCore::setMeterReportRate(double sampleRate) noexcept {
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) {
        return;
    }
    constexpr double kLongest = 1u << 30;
    const double frames = std::floor(std::min(sampleRate / kMeterReportsPerSecond, kLongest));
    reportInterval.store(std::max<std::int64_t>(1, static_cast<std::int64_t>(frames)), std::memory_order_relaxed);
}

void PluginCore::countReportFrames(std::int32_t n) noexcept {
    // The call holds an interval's first frame when the next one lies fewer
    // than n frames ahead; the one after it then lies within an interval of
    // the call's end (no further than an interval made shorter since).
    const std::int64_t interval = reportInterval.load(std::memory_order_relaxed);
    reportDue = untilReport < n;
    untilReport -= n;
    if (untilReport < 0) {
        untilReport = (untilReport % interval + interval) % interval;
    }
    untilReport = std::min(untilReport, interval - 1);
}

template <typename Sample>
void PluginCore::render(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::int32_t n) noexcept {
    if (n <= 0) {
        return;
    }
    // One value for the whole call, read once.
    const float value = dryWet();
    const bool fixed = plugin->fixedBlock != 0;
    if (fixed) {
        fixedBlocks.process(state, value, inL, inR, outL, outR, n);
    } else {
        state.dryWet.store(value, std::memory_order_relaxed);
        renderBlock(state, inL, inR, outL, outR, n);
    }
    if (meterPublished) {
        publishGains(fixed ? fixedBlocks.playedGains() : blockMixGains(state));
        countReportFrames(n);
    }
}

bool PluginCore::reserveMonoOutput(std::uint32_t maxFrames) noexcept {
    const std::uint32_t frames = std::min(maxFrames, kMonoOutputFrameLimit);
    try {
        droppedSingle.resize(frames);
        droppedDouble.resize(frames);
        return true;
    } catch (...) {
        return false;
    }
}

bool PluginCore::processMonoOutput(const float* inL, const float* inR, float* out, std::int32_t n) noexcept {
    if (n > 0 && static_cast<std::size_t>(n) > droppedSingle.size()) {
        return false;
    }
    render(inL, inR, out, droppedSingle.data(), n);
    return true;
}

bool PluginCore::processMonoOutput(const double* inL, const double* inR, double* out, std::int32_t n) noexcept {
    if (n > 0 && static_cast<std::size_t>(n) > droppedDouble.size()) {
        return false;
    }
    render(inL, inR, out, droppedDouble.data(), n);
    return true;
}

namespace {

// The first `count` channels of a host's list of `available`, or false when
// it holds fewer (or a null one among them).
template <typename Sample>
bool takeChannels(Sample* const* list, std::uint32_t available, std::uint32_t count, Sample* (&channels)[2]) noexcept {
    if (list == nullptr || available < count) {
        return false;
    }
    for (std::uint32_t c = 0; c < count; ++c) {
        if (list[c] == nullptr) {
            return false;
        }
        channels[c] = list[c];
    }
    return true;
}

}  // namespace

template <typename Sample>
bool PluginCore::renderLayout(ChannelLayout layout, Sample* const* inList, std::uint32_t inCount,
                              Sample* const* outList, std::uint32_t outCount, std::int32_t n) noexcept {
    Sample* in[2] = {nullptr, nullptr};
    Sample* out[2] = {nullptr, nullptr};
    if (!takeChannels(inList, inCount, inputChannels(layout), in) ||
        !takeChannels(outList, outCount, outputChannels(layout), out)) {
        return false;
    }
    if (inputChannels(layout) == 1) {
        in[1] = in[0];
    }
    if (outputChannels(layout) == 1) {
        return processMonoOutput(in[0], in[1], out[0], n);
    }
    render(in[0], in[1], out[0], out[1], n);
    return true;
}

bool PluginCore::process(ChannelLayout layout, float* const* in, std::uint32_t inCount, float* const* out,
                         std::uint32_t outCount, std::int32_t n) noexcept {
    return renderLayout(layout, in, inCount, out, outCount, n);
}

bool PluginCore::process(ChannelLayout layout, double* const* in, std::uint32_t inCount, double* const* out,
                         std::uint32_t outCount, std::int32_t n) noexcept {
    return renderLayout(layout, in, inCount, out, outCount, n);
}

void PluginCore::process(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) noexcept {
    render(inL, inR, outL, outR, n);
}

void PluginCore::process(const double* inL, const double* inR, double* outL, double* outR,
                         std::int32_t n) noexcept {
    render(inL, inR, outL, outR, n);
}

}  // namespace brimtone
