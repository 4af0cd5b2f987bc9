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
// fields: size, form, format version, plug-in ID, plug-in version, count.
// The opaque-chunk forms carry the chunk's size and bytes after a name
// (program, 28 bytes) or a reserved block (bank, 128 bytes); the parameter
// form carries big-endian floats after the program name.
constexpr std::size_t kFxHeaderSize = 28;
constexpr std::size_t kProgramChunkSizeAt = kFxHeaderSize + 28;
constexpr std::size_t kBankChunkSizeAt = kFxHeaderSize + 128;

}  // namespace

std::optional<StateBytes> parseSavedState(const std::uint8_t* p, std::size_t size, std::uint32_t vst2Id) noexcept {
    if (p == nullptr) {
        return std::nullopt;
    }
    StateBytes state{};
    if (size >= 4 && bigEndian32(p) == fourChars("CcnK")) {
        if (size < kFxHeaderSize || bigEndian32(p + 16) != vst2Id) {
            return std::nullopt;
        }
        const std::uint32_t form = bigEndian32(p + 8);
        if (form == fourChars("FPCh") || form == fourChars("FBCh")) {
            const std::size_t sizeAt = form == fourChars("FPCh") ? kProgramChunkSizeAt : kBankChunkSizeAt;
            if (size < sizeAt + 4 + kStateSize || bigEndian32(p + sizeAt) < kStateSize ||
                bigEndian32(p + sizeAt) > 0x7FFFFFFFu) {
                return std::nullopt;
            }
            std::memcpy(state.data(), p + sizeAt + 4, kStateSize);
            return state;
        }
        if (form == fourChars("FxCk")) {
            const std::uint32_t count = bigEndian32(p + 24);
            if (count < 1 || count > 0x7FFFFFFFu || size < kProgramChunkSizeAt + 4) {
                return std::nullopt;
            }
            const std::uint32_t bits = bigEndian32(p + kProgramChunkSizeAt);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            std::memcpy(state.data(), &value, kStateSize);
            return state;
        }
        return std::nullopt;
    }
    if (size < kStateSize) {
        return std::nullopt;
    }
    std::memcpy(state.data(), p, kStateSize);
    return state;
}

}  // namespace brimtone
