// The PNG files the references and the offline render are kept in: written
// and read back exactly; other colour types (as screenshot tools write
// them) read as their RGB; broken files refused with a reason.
#include <zlib.h>

#include <cstdio>
#include <fstream>

#include "ui_test_support.h"

namespace brimtone::ui::test {
namespace {

// Files land in the directory the macro names, which must exist already, since std::ofstream
// creates none. Writing a name again replaces the file, so each case needs its own.
std::string scratch(const char* name) {
    return std::string(BRIMTONE_UI_ACTUAL_DIR) + "/" + name;
}

TEST(Png, WritesAndReadsBackExactly) {
    png::Image image{37, 11, {}};
    std::uint32_t random = 7;
    // Each random colour is repeated for five pixels. As 37 is no multiple of 5, the runs start at
    // a different column from one row to the next, so neighbouring rows differ.
    for (int i = 0; i < image.width * image.height; ++i) {
        random = random * 1664525u + 1013904223u;
        // The mask leaves the top byte zero, as a pixel is 0xRRGGBB and the exact comparison below
        // covers the whole word.
        image.pixels.push_back((i % 5 == 0 ? random : image.pixels.empty() ? 0u : image.pixels.back()) & 0xffffffu);
    }
    std::string error;
    ASSERT_TRUE(png::write(scratch("roundtrip.png"), image, error)) << error;
    png::Image back;
    ASSERT_TRUE(png::read(scratch("roundtrip.png"), back, error)) << error;
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 11);
    EXPECT_EQ(back.pixels, image.pixels);
}

// Appends v with its highest byte first, the order PNG uses: 65536 becomes 00 01 00 00.
void putWord(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        s.push_back(static_cast<char>((v >> shift) & 0xff));
    }
}

// The length counts the data alone, while the CRC covers the type and the data. An empty chunk
// such as IEND thus has length 0 and a CRC over its four type letters.
void putChunk(std::string& file, const char* type, const std::string& data) {
    putWord(file, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    file += body;
    putWord(file, static_cast<std::uint32_t>(
                      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG (3 x 2 unless said) of colour type `colour` and `depth` bits from
// raw filtered rows.
std::string handMade(int colour, int depth, const std::string& rows, const std::string& palette = {},
                     std::uint32_t width = 3, std::uint32_t height = 2) {
    // Nothing here checks rows against the width, height or depth, so a caller can build a file
    // whose header and data disagree.
    std::string file("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putWord(header, width);
    putWord(header, height);
    // Depth comes before colour type here, the reverse of the parameters. The zeros are
    // compression, filter method and no interlacing, making 13 bytes in all.
    header += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, 0};
    putChunk(file, "IHDR", header);
    if (!palette.empty()) {
        putChunk(file, "PLTE", palette);
    }
    // compress takes the buffer's capacity in size and leaves the packed length there, to which
    // the string is then cut.
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    packed.resize(size);
    putChunk(file, "IDAT", packed);
    putChunk(file, "IEND", {});
    return file;
}

TEST(Png, ReadsOtherColourTypes) {
    const std::vector<std::uint32_t> want{0xff0000u, 0x00ff00u, 0x0000ffu, 0xffffffu, 0x000000u, 0x808080u};
    // The explicit length keeps the zero bytes; without it the string would end after the first
    // \xff. The six entries stand in the order of want, so indexes 0 to 5 give the expected
    // picture.
    const std::string palette("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff\x00\x00\x00\x80\x80\x80", 18);
    // Each row of data starts with its filter byte. At 4 bits, 01 20 holds indexes 0, 1, 2 and a
    // padding nibble. Sub adds the pixel to the left modulo 256: ff + 01 gives 00, then 00 + 80
    // gives 80. Up adds the pixel above: 10 + 10 gives 20.
    const struct {
        const char* name;
        std::string file;
        std::vector<std::uint32_t> want;
    } table[] = {
        // Palette, 8 bits, filter None; palette, 4 bits (two pixels a byte).
        {"palette8", handMade(3, 8, std::string("\0\0\1\2\0\3\4\5", 8), palette), want},
        {"palette4", handMade(3, 4, std::string("\0\x01\x20\0\x34\x50", 6), palette), want},
        // RGBA, filter Sub on the second row.
        {"rgba", handMade(6, 8,
                          std::string("\0\xff\0\0\x10\0\xff\0\x20\0\0\xff\x30"
                                      "\1\xff\xff\xff\0\x01\x01\x01\0\x80\x80\x80\0",
                                      26)),
         want},
        // Grey, 8 bits, filter Up on the second row.
        {"grey", handMade(0, 8, std::string("\0\x10\x20\x30\2\x10\x10\x10", 8)),
         {0x101010u, 0x202020u, 0x303030u, 0x202020u, 0x303030u, 0x404040u}},
    };
    for (const auto& row : table) {
        const std::string path = scratch((std::string(row.name) + ".png").c_str());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read. Binary mode keeps the line-end bytes of the signature unchanged.
        std::ofstream(path, std::ios::binary) << row.file;
        png::Image image;
        std::string error;
        ASSERT_TRUE(png::read(path, image, error)) << row.name << ": " << error;
        EXPECT_EQ(image.pixels, row.want) << row.name;
    }
}

TEST(Png, RefusesBrokenFiles) {
    const std::string good = handMade(0, 8, std::string("\0\x10\x20\x30\0\x10\x10\x10", 8));
    // Cutting 20 bytes removes the 12 of IEND, then the CRC and the last four packed bytes of
    // IDAT. Filter 7 is outside PNG's 0 to 4, and short_data unpacks to 3 bytes where two rows of
    // 1 + 3 need 8.
    const struct {
        const char* name;
        std::string file;
    } table[] = {
        {"empty", ""},
        {"not_png", "GIF89a......"},
        {"cut_short", good.substr(0, good.size() - 20)},
        {"bad_filter", handMade(0, 8, std::string("\7\x10\x20\x30\0\x10\x10\x10", 8))},
        {"short_data", handMade(0, 8, std::string("\0\x10\x20", 3))},
        // 65536 x 65536 claimed: refused before anything that large is made.
        {"too_large", handMade(0, 8, std::string("\0\x10\x20\x30", 4), {}, 65536, 65536)},
        {"palette_missing", handMade(3, 8, std::string("\0\0\1\2\0\3\4\5", 8))},
    };
    for (const auto& row : table) {
        const std::string path = scratch((std::string(row.name) + ".png").c_str());
        std::ofstream(path, std::ios::binary) << row.file;
        // Made afresh for each row, so a reason left by an earlier file cannot satisfy the check
        // on error.
        png::Image image;
        std::string error;
        EXPECT_FALSE(png::read(path, image, error)) << row.name;
        EXPECT_FALSE(error.empty()) << row.name;
    }
    png::Image image;
    std::string error;
    // Kept out of the table because the loop writes a file for every row.
    EXPECT_FALSE(png::read(scratch("no_such_file.png"), image, error));
}

}  // namespace
}  // namespace brimtone::ui::test
