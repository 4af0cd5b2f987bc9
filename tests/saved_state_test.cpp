// Finding our state in what a host hands over: our own four bytes, or our
// chunk inside a VST 2.4 program or bank. The records are built here byte by
// byte from their published layout (every header field big-endian).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/saved_state.h"

namespace brimtone {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kOurId = 0x62726d74u;  // 'brmt'

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void putText(Bytes& out, const char* text, std::size_t width) {
    const std::size_t n = std::strlen(text);
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(i < n ? static_cast<std::uint8_t>(text[i]) : 0);
    }
}

Bytes floatBytes(float value) {  // our chunk: the float in the machine's order
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// 'CcnK', the size of everything after the size field, then the form and
// its fields.
Bytes record(const char* form, std::uint32_t version, std::uint32_t id, const Bytes& rest) {
    Bytes body;
    putText(body, form, 4);
    put32(body, version);
    put32(body, id);
    put32(body, 1000);  // plug-in version
    body.insert(body.end(), rest.begin(), rest.end());
    Bytes out;
    putText(out, "CcnK", 4);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A program with an opaque chunk: parameter count, 28-byte name, chunk size, chunk.
Bytes programChunk(std::uint32_t id, const Bytes& chunk) {
    Bytes rest;
    put32(rest, 1);
    putText(rest, "Default", 28);
    put32(rest, static_cast<std::uint32_t>(chunk.size()));
    rest.insert(rest.end(), chunk.begin(), chunk.end());
    return record("FPCh", 1, id, rest);
}

// A bank with an opaque chunk: program count, current program, 124 reserved
// bytes, chunk size, chunk.
Bytes bankChunk(std::uint32_t id, const Bytes& chunk) {
    Bytes rest;
    put32(rest, 1);
    put32(rest, 0);
    rest.resize(rest.size() + 124, 0);
    put32(rest, static_cast<std::uint32_t>(chunk.size()));
    rest.insert(rest.end(), chunk.begin(), chunk.end());
    return record("FBCh", 2, id, rest);
}

// A program of parameters: count, name, then each value as a big-endian
// float; `held` values are there whatever the count says, then `extra`
// bytes more.
Bytes programParams(std::uint32_t id, std::uint32_t count, float first, std::uint32_t held, std::size_t extra = 0) {
    Bytes rest;
    put32(rest, count);
    putText(rest, "Default", 28);
    for (std::uint32_t i = 0; i < held; ++i) {
        put32(rest, floatBits(first));
    }
    rest.resize(rest.size() + extra, 0);
    return record("FxCk", 1, id, rest);
}

Bytes programParams(std::uint32_t id, std::uint32_t count, float first) {
    return programParams(id, count, first, count);
}

// The big-endian field at `offset` set to `value`.
Bytes withField(Bytes bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
    return bytes;
}

// The header VST3 hosts of the Cubase family put in front of a VST 2 record:
// 'VstW', the size of the rest of the header, its version, a bypass flag.
Bytes wrapped(const Bytes& inner, std::uint32_t rest = 8, std::uint32_t version = 1) {
    Bytes out;
    putText(out, "VstW", 4);
    put32(out, rest);
    put32(out, version);
    put32(out, 0);  // not bypassed
    out.resize(8 + rest, 0);
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The record's own size field (offset 4) set to `size`.
Bytes withRecordSize(const Bytes& bytes, std::uint32_t size) {
    Bytes out(bytes.begin(), bytes.begin() + 4);
    put32(out, size);
    out.insert(out.end(), bytes.begin() + 8, bytes.end());
    return out;
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

std::optional<float> parse(const Bytes& bytes) {
    const std::optional<StateBytes> state = parseSavedState(bytes.data(), bytes.size(), kOurId);
    if (!state) {
        return std::nullopt;
    }
    float value;
    std::memcpy(&value, state->data(), sizeof value);
    return value;
}

TEST(SavedState, FormsAndWhatTheyHold) {
    const Bytes program = programChunk(kOurId, floatBytes(0.625f));
    const Bytes bank = bankChunk(kOurId, floatBytes(0.375f));
    ASSERT_EQ(program.size(), 64u);
    ASSERT_EQ(bank.size(), 164u);
    Bytes longChunk = floatBytes(0.5f);
    longChunk.push_back(0x7F);
    const struct {
        const char* name;
        Bytes bytes;
        std::optional<float> value;
    } cases[] = {
        {"our four bytes", floatBytes(0.25f), 0.25f},
        {"values are not mended here", floatBytes(3.0f), 3.0f},
        {"program with our chunk", program, 0.625f},
        {"bank with our chunk", bank, 0.375f},
        {"program behind VstW", wrapped(program), 0.625f},
        {"bank behind VstW", wrapped(bank), 0.375f},
        {"VstW with a longer header", wrapped(bank, 12), 0.375f},
        {"VstW of another version", wrapped(bank, 8, 2), 0.375f},
        {"bytes after the record", joined(bank, {1, 2, 3}), 0.375f},
        {"chunk longer than four bytes", programChunk(kOurId, longChunk), 0.5f},
        {"program of parameters", programParams(kOurId, 1, 0.75f), 0.75f},
        {"empty", {}, std::nullopt},
        {"three bytes", cut(floatBytes(0.25f), 3), std::nullopt},
        {"five bytes", joined(floatBytes(0.25f), {0x7F}), std::nullopt},
        {"eight bytes", joined(floatBytes(0.25f), floatBytes(0.5f)), std::nullopt},
        {"VstW with nothing behind it", wrapped({}), std::nullopt},
        {"VstW cut in its header", cut(wrapped(bank), 10), std::nullopt},
        {"VstW with a short header size", wrapped(bank, 4), std::nullopt},
        {"VstW with a header size past the end", withRecordSize(wrapped(bank), 4096), std::nullopt},
        {"VstW around our bare state", wrapped(floatBytes(0.25f)), std::nullopt},
        {"VstW around another plug-in's bank", wrapped(bankChunk(0x6761696eu, floatBytes(0.875f))), std::nullopt},
        {"VstW around a cut bank", wrapped(cut(bank, 160)), std::nullopt},
        {"record size past the end", withRecordSize(bank, 4096), std::nullopt},
        {"record size short of the chunk", withRecordSize(bank, 150), std::nullopt},
        {"chunk size past the record", joined(withRecordSize(programChunk(kOurId, floatBytes(0.5f)), 54), {9, 9}),
         std::nullopt},
        {"another plug-in's program", programChunk(0x6761696eu, floatBytes(0.875f)), std::nullopt},
        {"another plug-in's bank", bankChunk(0x6761696eu, floatBytes(0.875f)), std::nullopt},
        {"program cut in the chunk", cut(program, 62), std::nullopt},
        {"bank cut in the header", cut(bank, 100), std::nullopt},
        {"bank cut before the chunk", cut(bank, 160), std::nullopt},
        {"header only", cut(program, 4), std::nullopt},
        {"chunk shorter than our state", programChunk(kOurId, cut(floatBytes(0.5f), 2)), std::nullopt},
        {"program of no parameters", programParams(kOurId, 0, 0.75f), std::nullopt},
        {"program of more parameters than it holds", cut(programParams(kOurId, 3, 0.75f), 64), std::nullopt},
        // Each bound, one byte inside (accepted) and one byte outside.
        {"VstW header of 8 bytes after its size, the least", wrapped(bank, 8), 0.375f},
        {"VstW header of 7 bytes after its size", wrapped(bank, 7), std::nullopt},
        {"VstW of 8 bytes, its header ending there", cut(wrapped(bank), 8), std::nullopt},
        {"VstW of 7 bytes, cut in its size", cut(wrapped(bank), 7), std::nullopt},
        {"record size of exactly the bytes", withRecordSize(program, 56), 0.625f},
        {"record size one byte past the bytes", withRecordSize(program, 57), std::nullopt},
        {"VstW: record size one byte past the bytes", wrapped(withRecordSize(program, 57)), std::nullopt},
        {"program chunk size of exactly the record", withField(program, 56, 4), 0.625f},
        {"program chunk size one byte past the record", withField(program, 56, 5), std::nullopt},
        {"program chunk size past the record, bytes behind it", joined(withField(program, 56, 5), {0}),
         std::nullopt},
        {"bank chunk size of exactly the record", withField(bank, 156, 4), 0.375f},
        {"bank chunk size one byte past the record", withField(bank, 156, 5), std::nullopt},
        {"chunk of three bytes", programChunk(kOurId, cut(floatBytes(0.5f), 3)), std::nullopt},
        {"program of two parameters holding two", programParams(kOurId, 2, 0.75f, 2), 0.75f},
        {"program of three parameters holding two", programParams(kOurId, 3, 0.75f, 2), std::nullopt},
        {"program of three parameters holding two and three bytes", programParams(kOurId, 3, 0.75f, 2, 3),
         std::nullopt},
        {"program of three parameters holding two, bytes behind the record",
         joined(programParams(kOurId, 3, 0.75f, 2), {0, 0, 0, 0}), std::nullopt},
        {"program of 2^32 - 1 parameters", programParams(kOurId, 0xFFFFFFFFu, 0.75f, 2), std::nullopt},
        {"bank of parameter programs",
         record("FxBk", 2, kOurId, programParams(kOurId, 1, 0.25f)), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<float> got = parse(c.bytes);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(floatBits(*got), floatBits(*c.value)) << c.name;
        }
    }
    EXPECT_FALSE(parseSavedState(nullptr, 4, kOurId).has_value());
}

}  // namespace
}  // namespace brimtone
