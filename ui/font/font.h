// The editor's built-in bitmap fonts: X.Org's misc-fixed faces, printable
// ASCII only, converted once by ui/font/make_font_table.py (see README.md
// beside it for where they come from and their terms).
#pragma once

#include <cstdint>

namespace brimtone::ui::font {

// One fixed-width face. Each of the 95 characters 32..126 has `height` row
// words, the top row first; a row's leftmost pixel is the word's top bit.
struct Face {
    int width;
    int height;
    int ascent;  // rows above the baseline
    const std::uint16_t* rows;

    static constexpr int kFirst = 32;
    static constexpr int kLast = 126;
    // The rows of `c`, or of '?' for any character outside 32..126.
    const std::uint16_t* glyph(char c) const noexcept {
        const int code = static_cast<unsigned char>(c);
        const int index = code >= kFirst && code <= kLast ? code - kFirst : '?' - kFirst;
        return rows + index * height;
    }
};

extern const Face k6x10;
extern const Face k6x13;
extern const Face k7x14;
extern const Face k9x15;
extern const Face k9x18;
extern const Face k10x20;
extern const Face k6x13Bold;
extern const Face k7x14Bold;
extern const Face k9x15Bold;
extern const Face k9x18Bold;

}  // namespace brimtone::ui::font
