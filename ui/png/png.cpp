/*
 * Turns images of 0x00RRGGBB words into PNG files and back, holding the whole file in memory.
 * Writing filters each row, deflates all rows as one zlib stream and wraps the result in chunks.
 * Reading gathers the header, palette and data from the chunks, inflates the data, then undoes the
 * filters from the top row down, because a row may be predicted from the one above. Both
 * directions share one predictor, which keeps them exact inverses.
 */
#include "ui/png/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace brimtone::ui::png {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// PNG integers have their high byte first: 0x00000102 is appended as 00 00 01 02.
void putWord(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

std::uint32_t getWord(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void putChunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    putWord(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so its start is taken after the
    // length word.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    putWord(out, static_cast<std::uint32_t>(crc));
}

// Picks the neighbour nearest to a + b - c. With a = 10, b = 20, c = 12 the target is 18, the
// distances are 8, 2 and 6, and b wins. Ties go to a, then b; the format fixes that order, so it
// must not change.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// What filter `kind` predicts a byte from: the byte one pixel to the left
// (a), the one above (b) and the one above that (c).
int predicted(int kind, int a, int b, int c) {
    switch (kind) {
        case 1: return a;
        case 2: return b;
        // The sum is made in int, so it does not wrap at 256: 255 and 254 give 254.
        case 3: return (a + b) / 2;
        case 4: return paeth(a, b, c);
        default: return 0;
    }
}

// Filter `kind` of one row (bpp bytes a pixel) into `out`.
void filterRow(int kind, const unsigned char* row, const unsigned char* above, std::size_t length, std::size_t bpp,
               unsigned char* out) {
    // Predicts from the unfiltered bytes in `row` and `above`, so `out` must be a separate buffer.
    // Neighbours left of the first pixel or above the top row count as 0.
    for (std::size_t i = 0; i < length; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above != nullptr ? above[i] : 0;
        const int c = i >= bpp && above != nullptr ? above[i - bpp] : 0;
        // Differences wrap modulo 256: 5 predicted as 250 is stored as 11, and unfilterRow gets
        // 250 + 11 = 261, which wraps to 5.
        out[i] = static_cast<unsigned char>((row[i] - predicted(kind, a, b, c)) & 0xff);
    }
}

// Works in place from left to right, so row[i - bpp] is already restored when it is needed.
// `above` must have been restored too.
void unfilterRow(int kind, unsigned char* row, const unsigned char* above, std::size_t length, std::size_t bpp) {
    for (std::size_t i = 0; i < length; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above != nullptr ? above[i] : 0;
        const int c = i >= bpp && above != nullptr ? above[i - bpp] : 0;
        row[i] = static_cast<unsigned char>((row[i] + predicted(kind, a, b, c)) & 0xff);
    }
}

}  // namespace

bool write(const std::string& path, const Image& image, std::string& error) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        error = "no image to write";
        return false;
    }
    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    const std::size_t rowBytes = width * 3;
    // Each row has one extra byte in front for its filter kind.
    std::vector<unsigned char> raw(height * (rowBytes + 1));
    std::vector<unsigned char> rgb(rowBytes);
    std::vector<unsigned char> above(rowBytes);
    std::vector<unsigned char> trial(rowBytes);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t p = image.pixels[y * width + x];
            rgb[3 * x] = static_cast<unsigned char>(p >> 16);
            rgb[3 * x + 1] = static_cast<unsigned char>(p >> 8);
            rgb[3 * x + 2] = static_cast<unsigned char>(p);
        }
        // The filter whose bytes, read as signed, sum smallest.
        unsigned char* out = raw.data() + y * (rowBytes + 1);
        // -1 means no filter tried yet, so kind 0 is always taken first; a later kind replaces it
        // only with a strictly smaller sum.
        long best = -1;
        for (int kind = 0; kind < 5; ++kind) {
            filterRow(kind, rgb.data(), y > 0 ? above.data() : nullptr, rowBytes, 3, trial.data());
            long sum = 0;
            for (const unsigned char v : trial) {
                // 3 counts as 3, and so does 253, which stands for -3.
                sum += v < 128 ? v : 256 - v;
            }
            if (best < 0 || sum < best) {
                best = sum;
                out[0] = static_cast<unsigned char>(kind);
                std::memcpy(out + 1, trial.data(), rowBytes);
            }
        }
        // The next row is predicted from this row's pixels, not from its filtered bytes.
        above = rgb;
    }
    // compressBound gives the worst case; compress2 then overwrites packedSize with the real
    // length, to which the buffer is cut.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        error = "zlib could not compress the image";
        return false;
    }
    packed.resize(packedSize);

    std::vector<unsigned char> file(kSignature, kSignature + 8);
    std::vector<unsigned char> header;
    putWord(header, static_cast<std::uint32_t>(image.width));
    putWord(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, not interlaced
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", packed);
    putChunk(file, "IEND", {});

    // Opened only once everything is encoded, so a failure before this leaves an existing file as
    // it was.
    const File f(std::fopen(path.c_str(), "wb"));
    if (!f || std::fwrite(file.data(), 1, file.size(), f.get()) != file.size()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool read(const std::string& path, Image& image, std::string& error) {
    std::vector<unsigned char> file;
    {
        const File f(std::fopen(path.c_str(), "rb"));
        if (!f) {
            error = "cannot open " + path;
            return false;
        }
        unsigned char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
            file.insert(file.end(), buffer, buffer + got);
        }
    }
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        error = path + ": not a PNG file";
        return false;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colour = -1;
    std::vector<unsigned char> palette;
    std::vector<unsigned char> packed;
    bool ended = false;
    // The 12 bytes are a chunk's length, type and CRC words. Requiring them here also keeps the
    // subtraction in the length check below from wrapping.
    for (std::size_t at = 8; at + 12 <= file.size() && !ended;) {
        const std::uint32_t length = getWord(&file[at]);
        if (length > file.size() - at - 12) {
            error = path + ": a chunk runs past the end of the file";
            return false;
        }
        const unsigned char* type = &file[at + 4];
        const unsigned char* data = &file[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            width = getWord(data);
            height = getWord(data + 4);
            depth = data[8];
            colour = data[9];
            if (data[10] != 0 || data[11] != 0 || data[12] != 0) {
                error = path + ": interlaced or of an unknown method (not read here)";
                return false;
            }
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            palette.assign(data, data + length);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // A PNG may split its one zlib stream across several IDAT chunks, so the pieces are
            // joined before inflating.
            packed.insert(packed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        }
        at += 12 + length;
    }
    // Samples per pixel; 0 marks an unknown colour type, including the initial -1 when no header
    // was found.
    const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 1 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
    const bool depthOk = depth == 8 || depth == 16 || ((colour == 0 || colour == 3) && (depth == 1 || depth == 2 || depth == 4));
    // (At most 2^26 pixels: a screenshot of the largest editor is 18 million.)
    const bool sizeOk = width != 0 && height != 0 && width <= 65536 && height <= 65536 &&
                        static_cast<std::uint64_t>(width) * height <= (std::uint64_t{1} << 26);
    // Checked before buffers are sized from the header: 2^26 pixels of at most 8 bytes each bound
    // `raw` to about 512 MB.
    if (channels == 0 || !depthOk || !sizeOk || !ended) {
        error = path + ": not a PNG this reader knows (colour type, depth or size)";
        return false;
    }
    const std::size_t bitsPerPixel = static_cast<std::size_t>(channels) * static_cast<std::size_t>(depth);
    // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
    const std::size_t rowBytes = (width * bitsPerPixel + 7) / 8;
    // Filters look back whole bytes: 3 for 8-bit RGB, and 1 where pixels are smaller than a byte.
    const std::size_t bpp = std::max<std::size_t>(1, bitsPerPixel / 8);
    std::vector<unsigned char> raw(height * (rowBytes + 1));
    // Goes in as the buffer's capacity and comes back as the bytes produced, so data that is too
    // short is caught by the comparison.
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        rawSize != raw.size()) {
        error = path + ": its image data does not inflate to its size";
        return false;
    }
    // Failures up to here leave `image` untouched; a bad row below can leave it partly filled.
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.assign(static_cast<std::size_t>(width) * height, 0u);
    const auto sampleAt = [depth](const unsigned char* row, std::size_t index) -> unsigned {
        if (depth == 16) {
            return row[2 * index];  // the high byte
        }
        if (depth == 8) {
            return row[index];
        }
        // Small samples are packed from the high bit down. At depth 2, index 5 starts at bit 10:
        // byte 1, shifted right by 4, masked with 3.
        const std::size_t bit = index * static_cast<std::size_t>(depth);
        const unsigned v = (row[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & ((1u << depth) - 1u);
        return v;
    };
    for (std::size_t y = 0; y < height; ++y) {
        unsigned char* row = raw.data() + y * (rowBytes + 1);
        // Refused here because predicted() would silently treat an unknown kind as no filter.
        if (row[0] > 4) {
            error = path + ": a row has an unknown filter";
            return false;
        }
        unfilterRow(row[0], row + 1, y > 0 ? raw.data() + (y - 1) * (rowBytes + 1) + 1 : nullptr, rowBytes, bpp);
        const unsigned char* samples = row + 1;
        for (std::size_t x = 0; x < width; ++x) {
            unsigned r;
            unsigned g;
            unsigned b;
            // Counts samples, not pixels. Alpha comes after the colour samples and is never
            // fetched.
            const std::size_t first = x * static_cast<std::size_t>(channels);
            if (colour == 3) {
                const std::size_t index = sampleAt(samples, x);
                // Tests the last of the entry's three bytes: with a 6-byte palette, index 1 passes
                // and index 2 fails. A missing palette fails at the first pixel.
                if (3 * index + 2 >= palette.size()) {
                    error = path + ": a pixel outside the palette";
                    return false;
                }
                r = palette[3 * index];
                g = palette[3 * index + 1];
                b = palette[3 * index + 2];
            } else if (colour == 0 || colour == 4) {
                unsigned v = sampleAt(samples, first);
                if (depth < 8) {
                    // Stretches to the full 0..255 range: at depth 2, a value of 2 becomes 510 / 3
                    // = 170.
                    v = v * 255u / ((1u << depth) - 1u);
                }
                r = g = b = v;
            } else {
                r = sampleAt(samples, first);
                g = sampleAt(samples, first + 1);
                b = sampleAt(samples, first + 2);
            }
            image.pixels[y * width + x] = (r << 16) | (g << 8) | b;
        }
    }
    return true;
}

}  // namespace brimtone::ui::png
