#include "core/saved_state.h"

#include <cstring>

namespace brimtone {
namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

constexpr std::uint32_t fourChars(const char (&text)[5]) noexcept {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// The VST 2.4 program and bank files (and the streams VST3 hosts hand over
// when they replace a VST 2 plug-in) start with 'CcnK', then big-endian
// fields: the size of the rest of the record, form, format version, plug-in
// ID, plug-in version, count. The opaque-chunk forms carry the chunk's size
// and bytes after a name (program, 28 bytes) or a reserved block (bank, 128
// bytes); the parameter form carries big-endian floats after the name.
constexpr std::size_t kFxHeaderSize = 28;
constexpr std::size_t kProgramChunkSizeAt = kFxHeaderSize + 28;
constexpr std::size_t kBankChunkSizeAt = kFxHeaderSize + 128;

// Hosts of the Cubase family, and the frameworks that wrap VST 2 plug-ins
// as VST3 ones, put this in front of the record: 'VstW', then big-endian the
// size of the rest of the header (8), its version (1) and a bypass flag.
constexpr std::size_t kWrapperMinimum = 8;

// The state inside one 'CcnK' record that starts at p and may run to p + size.
std::optional<StateBytes> stateInRecord(const std::uint8_t* p, std::size_t size, std::uint32_t vst2Id) noexcept {
    if (size < kFxHeaderSize || bigEndian32(p) != fourChars("CcnK")) {
        return std::nullopt;
    }
    // The record must lie within the bytes, and everything read below within the record.
    const std::uint32_t declared = bigEndian32(p + 4);
    if (declared > size - 8) {
        return std::nullopt;
    }
    const std::size_t end = 8 + std::size_t{declared};
    if (end < kFxHeaderSize || bigEndian32(p + 16) != vst2Id) {
        return std::nullopt;
    }
    StateBytes state{};
    const std::uint32_t form = bigEndian32(p + 8);
    if (form == fourChars("FPCh") || form == fourChars("FBCh")) {
        const std::size_t sizeAt = form == fourChars("FPCh") ? kProgramChunkSizeAt : kBankChunkSizeAt;
        if (end < sizeAt + 4) {
            return std::nullopt;
        }
        const std::uint32_t chunkSize = bigEndian32(p + sizeAt);
        if (chunkSize < kStateSize || chunkSize > end - sizeAt - 4) {
            return std::nullopt;
        }
        // The VST 2.4 plug-in's setChunk reads the chunk's first four bytes.
        std::memcpy(state.data(), p + sizeAt + 4, kStateSize);
        return state;
    }
    if (form == fourChars("FxCk")) {
        const std::uint32_t count = bigEndian32(p + 24);
        if (count < 1 || end < kProgramChunkSizeAt + 4 || (count - 1) > (end - kProgramChunkSizeAt - 4) / 4) {
            return std::nullopt;
        }
        // The first parameter is "Dry/Wet".
        const std::uint32_t bits = bigEndian32(p + kProgramChunkSizeAt);
        std::memcpy(state.data(), &bits, kStateSize);
        return state;
    }
    return std::nullopt;
}

}  // namespace

std::optional<StateBytes> parseSavedState(const std::uint8_t* p, std::size_t size, std::uint32_t vst2Id) noexcept {
    if (p == nullptr) {
        return std::nullopt;
    }
    if (size >= 4 && bigEndian32(p) == fourChars("VstW")) {
        if (size < 8) {
            return std::nullopt;
        }
        const std::uint32_t rest = bigEndian32(p + 4);
        if (rest < kWrapperMinimum || rest > size - 8) {
            return std::nullopt;
        }
        const std::size_t headerSize = 8 + std::size_t{rest};
        return stateInRecord(p + headerSize, size - headerSize, vst2Id);
    }
    if (size >= 4 && bigEndian32(p) == fourChars("CcnK")) {
        return stateInRecord(p, size, vst2Id);
    }
    // Our own state is exactly the four bytes; anything else is not ours.
    if (size != kStateSize) {
        return std::nullopt;
    }
    StateBytes state{};
    std::memcpy(state.data(), p, kStateSize);
    return state;
}

}  // namespace brimtone
