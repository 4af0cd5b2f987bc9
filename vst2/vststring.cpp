#include "vst2/vststring.h"

#include <cmath>

char* vst_strncpy(char* dst, const char* src, std::size_t maxLen) noexcept {
    std::size_t i = 0;
    if (src != nullptr) {
        for (; i < maxLen && src[i] != '\0'; ++i) {
            dst[i] = src[i];
        }
    }
    for (; i <= maxLen; ++i) {
        dst[i] = '\0';
    }
    return dst;
}

void float2string(float value, char* text, std::int32_t maxLen) noexcept {
    if (maxLen <= 0) {
        vst_strncpy(text, "", 0);
        return;
    }
    const auto width = static_cast<std::size_t>(maxLen);
    double v = static_cast<double>(value);
    if (std::isnan(v)) {
        v = 0.0;
    }
    const bool negative = v < 0.0;
    if (negative ? v < -9999999.0 : v > 99999999.0) {
        vst_strncpy(text, "Huge!", width);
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
    buffer[used] = '\0';
    vst_strncpy(text, buffer, width);
}
