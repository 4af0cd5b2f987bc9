/*
 * Picks a bitmap face and whole-number magnification for a wanted height, and paints rectangles,
 * rounded boxes and text into a pixel buffer through a pointer it neither allocates nor frees. The
 * constructor settles one clip area that the pixel-writing methods, fill, blend and put, test
 * before touching memory. Rounded boxes and text are built from those and do no clipping of their
 * own, so a shape may hang over an edge. Nothing is queued: later calls paint over earlier ones,
 * so callers draw back to front.
 */
#include "ui/canvas.h"

#include <algorithm>
#include <cstdlib>

namespace brimtone::ui {

TextStyle pickText(bool bold, double pixels) noexcept {
    // Bold: the four bold cuts, and 10x20 struck twice.
    struct Cut {
        const font::Face* face;
        bool strike;
    };
    static const Cut regular[] = {{&font::k6x10, false}, {&font::k6x13, false}, {&font::k7x14, false},
                                  {&font::k9x15, false}, {&font::k9x18, false}, {&font::k10x20, false}};
    static const Cut heavy[] = {{&font::k6x13Bold, false}, {&font::k7x14Bold, false}, {&font::k9x15Bold, false},
                                {&font::k9x18Bold, false}, {&font::k10x20, true}};
    const Cut* cuts = bold ? heavy : regular;
    const std::size_t count = bold ? std::size(heavy) : std::size(regular);
    TextStyle best{cuts[0].face, 1, cuts[0].strike};
    // Negative means nothing chosen yet, so the first candidate is taken whatever its error.
    double bestError = -1.0;
    for (int magnify = 1; magnify <= 8; ++magnify) {
        for (std::size_t i = 0; i < count; ++i) {
            const int height = cuts[i].face->height * magnify;
            const double error = std::abs(static_cast<double>(height) - pixels);
            // Midway between heights 15 and 18, at 16.5, both errors are 1.5 and 15 wins. At equal
            // heights the earlier candidate stays, so a 20-row face at magnify 1 beats a 10-row
            // face doubled.
            if (bestError < 0.0 || error < bestError ||
                (error == bestError && height < best.height())) {
                best = TextStyle{cuts[i].face, magnify, cuts[i].strike};
                bestError = error;
            }
        }
    }
    return best;
}

Canvas::Canvas(const PixelBuffer& target, int width, int height) noexcept
    : frame(target),
      clipWidth(std::max(0, std::min(width, target.width))),
      clipHeight(std::max(0, std::min(height, target.height))) {
    // An empty clip turns every later draw into a no-op, so a null buffer is never dereferenced
    // and rows never run into each other.
    if (frame.pixels == nullptr || frame.stride < clipWidth) {
        clipWidth = 0;
        clipHeight = 0;
    }
}

void Canvas::fill(int x0, int y0, int x1, int y1, std::uint32_t colour) noexcept {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, clipWidth);
    y1 = std::min(y1, clipHeight);
    for (int y = y0; y < y1; ++y) {
        std::uint32_t* row = frame.pixels + static_cast<std::ptrdiff_t>(y) * frame.stride;
        // The inner max gives an empty range when clipping leaves x1 below x0; std::fill must not
        // get a reversed one.
        std::fill(row + x0, row + std::max(x0, x1), colour);
    }
}

// Alpha must stay within 0 to 256, as mix subtracts it from 256 unsigned. Unlike fill, the result
// has its top byte cleared.
void Canvas::blend(int x0, int y0, int x1, int y1, std::uint32_t colour, std::uint32_t alpha) noexcept {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, clipWidth);
    y1 = std::min(y1, clipHeight);
    for (int y = y0; y < y1; ++y) {
        std::uint32_t* row = frame.pixels + static_cast<std::ptrdiff_t>(y) * frame.stride;
        for (int x = x0; x < x1; ++x) {
            row[x] = mix(row[x], colour, alpha);
        }
    }
}

void Canvas::put(int x, int y, std::uint32_t colour, std::uint32_t alpha) noexcept {
    if (x < 0 || y < 0 || x >= clipWidth || y >= clipHeight || alpha == 0) {
        return;
    }
    std::uint32_t& pixel = frame.pixels[static_cast<std::ptrdiff_t>(y) * frame.stride + x];
    pixel = alpha >= 256 ? colour : mix(pixel, colour, alpha);
}

void Canvas::roundRect(int x0, int y0, int x1, int y1, int radius, std::uint32_t colour) noexcept {
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    // At most half the shorter side, so the corner squares cannot overlap and blend twice: a 12 x
    // 6 box asked for radius 5 gets 3.
    radius = std::max(0, std::min(radius, std::min(x1 - x0, y1 - y0) / 2));
    if (radius == 0) {
        fill(x0, y0, x1, y1, colour);
        return;
    }
    // The straight parts.
    fill(x0, y0 + radius, x1, y1 - radius, colour);
    // These strips stop short of the corner squares, whose edge pixels must still hold the
    // background when put blends over them.
    fill(x0 + radius, y0, x1 - radius, y0 + radius, colour);
    fill(x0 + radius, y1 - radius, x1 - radius, y1, colour);
    // Each corner pixel covered by the circle of `radius` about the corner's
    // centre, counted on a 4 x 4 grid of points, in eighths of a pixel.
    const long long r8 = 8LL * radius;
    for (int dy = 0; dy < radius; ++dy) {
        for (int dx = 0; dx < radius; ++dx) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy) {
                // Distance from the centre (at the corner square's inner
                // edge) to the sample point, in eighths.
                const long long py = r8 - (8LL * dy + 2 * sy + 1);
                for (int sx = 0; sx < 4; ++sx) {
                    // Samples sit 1, 3, 5 and 7 eighths into the pixel. With radius 1, r8 is 8 and
                    // 13 of the 16 points pass, giving alpha 208.
                    const long long px = r8 - (8LL * dx + 2 * sx + 1);
                    inside += px * px + py * py <= r8 * r8 ? 1 : 0;
                }
            }
            const auto alpha = static_cast<std::uint32_t>(inside) * 16u;
            put(x0 + dx, y0 + dy, colour, alpha);
            // One quadrant's coverage is mirrored to all four corners; the extra 1 is there
            // because x1 and y1 are exclusive.
            put(x1 - 1 - dx, y0 + dy, colour, alpha);
            put(x0 + dx, y1 - 1 - dy, colour, alpha);
            put(x1 - 1 - dx, y1 - 1 - dy, colour, alpha);
        }
    }
}

void Canvas::text(const TextStyle& style, int x, int baseline, std::string_view text, std::uint32_t colour) noexcept {
    const font::Face& face = *style.face;
    const int m = style.magnify;
    const int top = baseline - style.ascent();
    for (const char c : text) {
        const std::uint16_t* rows = face.glyph(c);
        for (int row = 0; row < face.height; ++row) {
            std::uint32_t bits = rows[row];
            if (style.strike) {
                // Bit 15 is the leftmost column, so the second strike lands one font pixel to the
                // right: 0x8000 becomes 0xc000. The advance stays the same.
                bits |= bits >> 1;
            }
            // The mask drops columns already handled, so the loop ends once the rest of the row is
            // blank.
            for (int column = 0; bits != 0; ++column, bits = (bits << 1) & 0xffffu) {
                if ((bits & 0x8000u) != 0) {
                    fill(x + column * m, top + row * m, x + (column + 1) * m, top + (row + 1) * m, colour);
                }
            }
        }
        x += style.advance();
    }
}

}  // namespace brimtone::ui
