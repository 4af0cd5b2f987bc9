// Drawing into the editor's pixel buffer: filled and rounded rectangles,
// blending, and text in the built-in bitmap fonts. Integer arithmetic only,
// so every platform and compiler draws the same bits.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/editor.h"
#include "ui/font/font.h"

namespace brimtone::ui {

// `b` over `a` with `alpha` parts of 256 (0: a, 256: b), per channel.
constexpr std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t alpha) noexcept {
    const std::uint32_t keep = 256u - alpha;
    const std::uint32_t rb = (((a & 0xff00ffu) * keep + (b & 0xff00ffu) * alpha + 0x800080u) >> 8) & 0xff00ffu;
    const std::uint32_t g = (((a & 0x00ff00u) * keep + (b & 0x00ff00u) * alpha + 0x008000u) >> 8) & 0x00ff00u;
    return rb | g;
}

// A face drawn at a whole-number magnification (each font pixel a square of
// `magnify` pixels), optionally struck twice one font pixel apart (bold for
// faces that have no bold cut).
struct TextStyle {
    const font::Face* face;
    int magnify;
    bool strike;

    int advance() const noexcept { return face->width * magnify; }
    int height() const noexcept { return face->height * magnify; }
    int ascent() const noexcept { return face->ascent * magnify; }
    int width(std::string_view text) const noexcept { return static_cast<int>(text.size()) * advance(); }
};

// The face and magnification whose height is nearest `pixels` (the smaller
// on a tie), from the regular or the bold faces.
TextStyle pickText(bool bold, double pixels) noexcept;

class Canvas {
public:
    // Draws into `frame`, clipped to its first `width` x `height` pixels.
    Canvas(const PixelBuffer& frame, int width, int height) noexcept;

    int width() const noexcept { return clipWidth; }
    int height() const noexcept { return clipHeight; }

    // The rectangle x0 <= x < x1, y0 <= y < y1 (clipped).
    void fill(int x0, int y0, int x1, int y1, std::uint32_t colour) noexcept;
    // The same rectangle with `colour` laid over at alpha parts of 256.
    void blend(int x0, int y0, int x1, int y1, std::uint32_t colour, std::uint32_t alpha) noexcept;
    // A rectangle with corners of `radius` pixels, their edges smoothed
    // (16 samples a pixel).
    void roundRect(int x0, int y0, int x1, int y1, int radius, std::uint32_t colour) noexcept;
    // `text` with its left edge at x and its baseline at `baseline`.
    void text(const TextStyle& style, int x, int baseline, std::string_view text, std::uint32_t colour) noexcept;

private:
    void put(int x, int y, std::uint32_t colour, std::uint32_t alpha) noexcept;

    PixelBuffer frame;
    int clipWidth;
    int clipHeight;
};

}  // namespace brimtone::ui
