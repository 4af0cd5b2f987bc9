// PNG files of the editor's frames (0x00RRGGBB words), for the tests and the
// tools only: the plug-in modules never link this (it needs zlib).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimtone::ui::png {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row by row from the top
};

// Writes `image` as an 8-bit RGB PNG, compressed as far as zlib goes. False,
// with `error` set, when the file cannot be written.
bool write(const std::string& path, const Image& image, std::string& error);

// Reads a PNG of any colour type (grey, RGB, palette, with or without
// alpha; alpha is dropped), bit depths 1..16, not interlaced. False, with
// `error` set, for a file that is not one.
bool read(const std::string& path, Image& image, std::string& error);

}  // namespace brimtone::ui::png
