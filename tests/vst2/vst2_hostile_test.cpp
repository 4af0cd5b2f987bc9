// Host calls with values at the edges of what the interface lets through,
// each one a case that fuzzing the host surface has turned up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "hostkit/vst2_host.h"

namespace brimtone::test {
namespace {

using hostkit::vst2host::dispatch;
using hostkit::vst2host::Library;

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library().loaded()) << library().error();
        effect = library().create();
        ASSERT_NE(effect, nullptr);
    }
    void TearDown() override {
        if (effect != nullptr) {
            EXPECT_EQ(dispatch(effect, effClose), 1);
        }
    }
    static Library& library() {
        static Library lib(BRIMTONE_PLUGIN_PATH);
        return lib;
    }
    AEffect* effect = nullptr;
};

// The chunk size arrives pointer-sized. A size outside 32 bits must not wrap
// into a different one: a negative size whose low 32 bits read as 4 or more
// made setChunk read 4 bytes from a chunk said to hold none.
TEST_F(HostileInput, ChunkSizesBeyondThirtyTwoBits) {
    struct Case {
        std::int64_t size;
        bool restores;
    };
    const Case cases[] = {
        {-4280580613LL, false},                  // low 32 bits: 14386683
        {-4294967292LL, false},                  // low 32 bits: 4
        {INT64_MIN + 4, false},                  // low 32 bits: 4
        {4294967296LL, true},                    // 2^32 bytes: low 32 bits 0
        {4294967298LL, true},                    // low 32 bits: 2
        {static_cast<std::int64_t>(INT32_MAX) + 1, true},  // low 32 bits negative
    };
    for (const Case& c : cases) {
        effect->setParameter(effect, 0, 0.25f);
        // As much data as the size claims where it is positive would be far
        // too much to allocate; the plug-in reads four bytes at most, so a
        // four-byte chunk stands in for it.
        auto bytes = std::make_unique<unsigned char[]>(c.restores ? 4 : 1);
        const float half = 0.5f;
        std::memcpy(bytes.get(), &half, c.restores ? 4 : 1);
        EXPECT_EQ(dispatch(effect, effSetChunk, 0, static_cast<VstIntPtr>(c.size), bytes.get()), 0);
        EXPECT_EQ(effect->getParameter(effect, 0), c.restores ? 0.5f : 0.25f) << c.size;
    }
}

// There are no programs, so only a negative program number is ever stored:
// a negative 64-bit value whose low 32 bits are positive must not become a
// program that does not exist.
TEST_F(HostileInput, ProgramNumbersBeyondThirtyTwoBits) {
    const std::int64_t values[] = {-4294967295LL, INT64_MIN + 3, -4294967296LL * 5 + 17};
    for (const std::int64_t value : values) {
        dispatch(effect, effSetProgram, 0, static_cast<VstIntPtr>(value));
        EXPECT_LT(dispatch(effect, effGetProgram), 0) << value;
    }
    dispatch(effect, effSetProgram, 0, 1);
    EXPECT_LT(dispatch(effect, effGetProgram), 0);
}

}  // namespace
}  // namespace brimtone::test
