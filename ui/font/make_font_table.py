#!/usr/bin/env python3
"""Writes ui/font/font_table.cpp, the editor's built-in bitmap fonts, from
X.Org's misc-fixed fonts (Debian's xfonts-base, in the public domain: see
ui/font/README.md).

Run once by hand when the choice of sizes changes:

    python3 ui/font/make_font_table.py /usr/share/fonts/X11/misc > ui/font/font_table.cpp

It reads the PCF files themselves (the format X servers load), takes the
printable ASCII characters 32..126 of each and writes one row word per
glyph row, its leftmost pixel in the word's top bit.
"""

import gzip
import os
import struct
import sys

# The sizes the editor draws with (ui/font.h): file, name in C++.
FONTS = [
    ("6x10.pcf.gz", "k6x10"),
    ("6x13.pcf.gz", "k6x13"),
    ("7x14.pcf.gz", "k7x14"),
    ("9x15.pcf.gz", "k9x15"),
    ("9x18.pcf.gz", "k9x18"),
    ("10x20.pcf.gz", "k10x20"),
    ("6x13B.pcf.gz", "k6x13Bold"),
    ("7x14B.pcf.gz", "k7x14Bold"),
    ("9x15B.pcf.gz", "k9x15Bold"),
    ("9x18B.pcf.gz", "k9x18Bold"),
]
FIRST, LAST = 32, 126

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_BYTE_MASK = 1 << 2
PCF_BIT_MASK = 1 << 3
PCF_COMPRESSED_METRICS = 0x100


class Table:
    def __init__(self, data, offset):
        self.data = data
        self.pos = offset
        (self.format,) = struct.unpack_from("<i", data, offset)
        self.pos += 4
        self.order = ">" if self.format & PCF_BYTE_MASK else "<"

    def read(self, fmt):
        values = struct.unpack_from(self.order + fmt, self.data, self.pos)
        self.pos += struct.calcsize(self.order + fmt)
        return values if len(values) > 1 else values[0]


def parse(path):
    data = gzip.open(path, "rb").read()
    if data[:4] != b"\x01fcp":
        sys.exit(f"{path}: not a PCF file")
    (count,) = struct.unpack_from("<i", data, 4)
    tables = {}
    for i in range(count):
        kind, _fmt, _size, offset = struct.unpack_from("<iiii", data, 8 + 16 * i)
        tables[kind] = offset

    t = Table(data, tables[PCF_PROPERTIES])
    n = t.read("i")
    raw = [t.read("ibi") for _ in range(n)]
    t.pos += (4 - (n & 3)) & 3
    size = t.read("i")
    strings = data[t.pos:t.pos + size]

    def text(offset):
        return strings[offset:strings.index(b"\0", offset)].decode("latin-1")

    props = {text(name): (text(value) if is_string else value) for name, is_string, value in raw}

    t = Table(data, tables.get(PCF_BDF_ACCELERATORS, tables[PCF_ACCELERATORS]))
    t.pos += 8
    font_ascent, font_descent = t.read("ii")

    t = Table(data, tables[PCF_METRICS])
    metrics = []
    if t.format & PCF_COMPRESSED_METRICS:
        for _ in range(t.read("h")):
            lsb, rsb, width, ascent, descent = (b - 0x80 for b in t.read("BBBBB"))
            metrics.append((lsb, rsb, width, ascent, descent))
    else:
        for _ in range(t.read("i")):
            lsb, rsb, width, ascent, descent, _attr = t.read("hhhhhH")
            metrics.append((lsb, rsb, width, ascent, descent))

    t = Table(data, tables[PCF_BITMAPS])
    glyphs = t.read("i")
    offsets = [t.read("i") for _ in range(glyphs)]
    sizes = [t.read("i") for _ in range(4)]
    pad = 1 << (t.format & 3)
    msb_bits = bool(t.format & PCF_BIT_MASK)
    unit = 1 << ((t.format >> 4) & 3)
    msb_bytes = bool(t.format & PCF_BYTE_MASK)
    bitmaps = data[t.pos:t.pos + sizes[t.format & 3]]

    t = Table(data, tables[PCF_BDF_ENCODINGS])
    min2, max2, min1, max1, _default = t.read("hhhhh")
    # Row byte1 = 0 of the (possibly two-byte) encoding holds ASCII.
    if min1 != 0:
        sys.exit(f"{path}: its encoding has no row for ASCII")
    index = [t.read("H") for _ in range(max2 - min2 + 1)]

    cell_width = metrics[index[ord("M") - min2]][2]
    height = font_ascent + font_descent
    table = []
    for code in range(FIRST, LAST + 1):
        glyph = index[code - min2] if min2 <= code <= max2 else 0xFFFF
        rows = [0] * height
        if glyph != 0xFFFF:
            lsb, rsb, width, ascent, descent = metrics[glyph]
            if width != cell_width:
                sys.exit(f"{path}: character {code} is {width} wide, not {cell_width}")
            row_bytes = ((rsb - lsb + 7) // 8 + pad - 1) // pad * pad
            base = offsets[glyph]
            for y in range(ascent + descent):
                row = bytearray(bitmaps[base + y * row_bytes:base + (y + 1) * row_bytes])
                if msb_bits != msb_bytes and unit > 1:
                    for u in range(0, len(row), unit):
                        row[u:u + unit] = row[u:u + unit][::-1]
                bits = 0
                for x in range(rsb - lsb):
                    byte = row[x // 8]
                    bit = (byte >> (7 - x % 8)) & 1 if msb_bits else (byte >> (x % 8)) & 1
                    if bit:
                        column = lsb + x
                        if not 0 <= column < 16:
                            sys.exit(f"{path}: character {code} reaches column {column}")
                        bits |= 1 << (15 - column)
                cell_row = font_ascent - ascent + y
                if not 0 <= cell_row < height:
                    sys.exit(f"{path}: character {code} leaves the cell")
                rows[cell_row] = bits
        table.append(rows)
    return props, cell_width, height, font_ascent, table


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/X11/misc"
    out = []
    out.append("// Written by ui/font/make_font_table.py from X.Org's misc-fixed fonts")
    out.append("// (public domain; ui/font/README.md): change the script, not this file.")
    out.append("#include \"ui/font/font.h\"")
    out.append("")
    out.append("namespace brimtone::ui::font {")
    out.append("namespace {")
    names = []
    for file, name in FONTS:
        props, width, height, ascent, table = parse(os.path.join(folder, file))
        foundry = props.get("FOUNDRY", "")
        notice = props.get("COPYRIGHT", "")
        if foundry != "Misc" or "ublic domain" not in notice:
            sys.exit(f"{file}: foundry {foundry!r}, copyright {notice!r}: not a public-domain misc-fixed font")
        out.append(f"// {file}: {props.get('FONT', '')}")
        out.append(f"constexpr std::uint16_t {name}Rows[] = {{")
        for code, rows in zip(range(FIRST, LAST + 1), table):
            words = ", ".join(f"0x{r:04x}" for r in rows)
            # (A backslash would carry the comment onto the next line.)
            shown = {" ": "space", "\\": "backslash"}.get(chr(code), chr(code))
            out.append(f"    {words},  // {shown}")
        out.append("};")
        names.append((name, width, height, ascent))
    out.append("}  // namespace")
    out.append("")
    for name, width, height, ascent in names:
        out.append(f"const Face {name}{{{width}, {height}, {ascent}, {name}Rows}};")
    out.append("")
    out.append("}  // namespace brimtone::ui::font")
    print("\n".join(out))


if __name__ == "__main__":
    main()
