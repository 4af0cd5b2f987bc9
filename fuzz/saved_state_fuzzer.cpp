// The saved-state parser against a second, plain reading of the VST 2.4
// program and bank files, written here from their published layout field by
// field, apart from the parser's own code. Both must find the same four
// bytes (or none) in every input, for either plug-in's ID, and the parser
// must read nothing outside the bytes it is given: each input is handed over
// in a buffer of exactly its length (AddressSanitizer stops any read past
// it), and every shorter prefix of the input's first bytes too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "core/saved_state.h"

namespace {

using brimtone::StateBytes;

// The record layout, as offsets from the record's start. Every number is
// big-endian.
//   0  chunkMagic  'CcnK'
//   4  byteSize    size of the rest of the record, from offset 8
//   8  fxMagic     'FxCk' (parameters), 'FPCh' (program chunk), 'FBCh' (bank chunk), ...
//  12  version
//  16  fxID        the plug-in's ID
//  20  fxVersion
//  24  numParams ('FxCk', 'FPCh') or numPrograms ('FBCh')
//  'FxCk': 28 prgName[28], 56 params[numParams] (floats)
//  'FPCh': 28 prgName[28], 56 chunk size, 60 chunk
//  'FBCh': 28 currentProgram, 32 future[124], 156 chunk size, 160 chunk
// A Cubase-family host puts 'VstW', the header's remaining size (at least
// the version and bypass fields, 8 bytes), then those fields, in front.
class PlainReading {
public:
    PlainReading(const std::uint8_t* bytes, std::size_t size, std::uint32_t id) : b(bytes), n(size), ourId(id) {}

    std::optional<StateBytes> state() const {
        if (n >= 4 && tagAt(0, "VstW")) {
            if (n < 8) {
                return std::nullopt;
            }
            const std::uint64_t headerRest = u32(4);
            if (headerRest < 8 || 8 + headerRest > n) {
                return std::nullopt;
            }
            return record(static_cast<std::size_t>(8 + headerRest));
        }
        if (n >= 4 && tagAt(0, "CcnK")) {
            return record(0);
        }
        if (n == 4) {
            return StateBytes{b[0], b[1], b[2], b[3]};
        }
        return std::nullopt;
    }

private:
    std::optional<StateBytes> record(std::size_t at) const {
        // The fixed header, to fxID's end and the count, must be there.
        if (n - at < 28 || !tagAt(at, "CcnK")) {
            return std::nullopt;
        }
        const std::uint64_t recordEnd = at + 8 + std::uint64_t{u32(at + 4)};
        if (recordEnd > n || u32(at + 16) != ourId) {
            return std::nullopt;
        }
        if (tagAt(at + 8, "FPCh") || tagAt(at + 8, "FBCh")) {
            const std::size_t chunkSizeAt = at + (tagAt(at + 8, "FPCh") ? 56 : 156);
            if (chunkSizeAt + 4 > recordEnd) {
                return std::nullopt;
            }
            const std::uint64_t chunkSize = u32(chunkSizeAt);
            if (chunkSize < 4 || chunkSizeAt + 4 + chunkSize > recordEnd) {
                return std::nullopt;
            }
            const std::size_t c = chunkSizeAt + 4;
            return StateBytes{b[c], b[c + 1], b[c + 2], b[c + 3]};
        }
        if (tagAt(at + 8, "FxCk")) {
            const std::uint64_t numParams = u32(at + 24);
            if (numParams < 1 || at + 56 + 4 * numParams > recordEnd) {
                return std::nullopt;
            }
            // The first parameter, a big-endian float, as the machine holds it.
            const std::uint32_t bits = u32(at + 56);
            StateBytes state{};
            std::memcpy(state.data(), &bits, sizeof bits);
            return state;
        }
        return std::nullopt;
    }

    std::uint32_t u32(std::size_t at) const {
        return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
               std::uint32_t{b[at + 3]};
    }

    bool tagAt(std::size_t at, const char (&tag)[5]) const { return std::memcmp(b + at, tag, 4) == 0; }

    const std::uint8_t* b;
    std::size_t n;
    std::uint32_t ourId;
};

[[noreturn]] void fail(const char* what, std::size_t size, std::uint32_t id) {
    std::fprintf(stderr, "\nsaved-state parser: %s (%zu bytes, ID %08x)\n", what, size, static_cast<unsigned>(id));
    std::abort();
}

void check(const std::uint8_t* data, std::size_t size, std::uint32_t id) {
    // A buffer of exactly `size` bytes, so that a read past it is caught.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) {
        std::memcpy(exact.get(), data, size);
    }
    const std::optional<StateBytes> parsed = brimtone::parseSavedState(size == 0 ? nullptr : exact.get(), size, id);
    const std::optional<StateBytes> plain = PlainReading(exact.get(), size, id).state();
    if (parsed.has_value() != plain.has_value()) {
        fail(parsed ? "the parser takes what the layout refuses" : "the parser refuses what the layout takes", size,
             id);
    }
    if (parsed && *parsed != *plain) {
        fail("the parser finds other bytes than the layout", size, id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Brimtone's and Brimtone Steady's IDs ('brmt', 'brms'), and the ID the
    // input's first record names, so that records of any ID reach the forms.
    const std::uint32_t named =
        size >= 20 ? (std::uint32_t{data[16]} << 24) | (std::uint32_t{data[17]} << 16) |
                         (std::uint32_t{data[18]} << 8) | std::uint32_t{data[19]}
                   : 0x62726d74u;
    for (const std::uint32_t id : {0x62726d74u, 0x62726d73u, named}) {
        check(data, size, id);
    }
    // Every prefix of the first bytes, where the bounds lie: a record cut
    // anywhere in its header or first chunk bytes.
    const std::size_t prefixes = size < 200 ? size : 200;
    for (std::size_t k = 0; k < prefixes; ++k) {
        check(data, k, 0x62726d74u);
    }
    return 0;
}
