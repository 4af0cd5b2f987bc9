// The browser's C interface, natively, under AddressSanitizer and
// UndefinedBehaviorSanitizer: every bad call answers its error code, and
// none of them reads or writes memory it does not own (the sanitizers stop
// the test at the first such access).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "web/wasm/brimtone_web.h"

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Every call that takes a handle, made with `handle`, and what a bad handle
// must answer.
std::vector<std::pair<std::string, std::function<std::int64_t()>>> everyCall(std::int32_t handle) {
    return {
        {"free", [=] { return brimtone_free(handle); }},
        {"set_dry_wet", [=] { return brimtone_set_dry_wet(handle, 0.5f); }},
        {"reset", [=] { return brimtone_reset(handle); }},
        {"latency", [=] { return brimtone_latency(handle); }},
        {"max_frames", [=] { return brimtone_max_frames(handle); }},
        {"process_f32", [=] { return brimtone_process_f32(handle, 2, 16); }},
        {"process_f64", [=] { return brimtone_process_f64(handle, 1, 16); }},
        {"save_state", [=] { return brimtone_save_state(handle); }},
        {"load_state", [=] { return brimtone_load_state(handle, 4); }},
    };
}

void expectUnknown(std::int32_t handle, const std::string& what) {
    for (const auto& [name, call] : everyCall(handle)) {
        EXPECT_EQ(call(), kBrimtoneWebBadHandle) << what << ": " << name;
    }
    EXPECT_EQ(brimtone_get_dry_wet(handle), 0.0f) << what;
    for (std::int32_t index = 0; index < 4; ++index) {
        EXPECT_EQ(brimtone_buffer(handle, index), 0u) << what << ": buffer " << index;
    }
    EXPECT_EQ(brimtone_state_buffer(handle), 0u) << what;
    for (std::int32_t which = 0; which < 3; ++which) {
        EXPECT_TRUE(std::isnan(brimtone_gain_db(handle, which))) << what << ": meter " << which;
    }
}

TEST(WebAbi, HandlesThatNameNoInstanceAreRefused) {
    const std::int32_t live = brimtone_create(kBrimtoneWebBrimtone, 64);
    ASSERT_GT(live, 0);
    for (const auto& [handle, what] : std::vector<std::pair<std::int32_t, std::string>>{
             {0, "handle 0"}, {-1, "handle -1"}, {kMin, "the smallest int"}, {kMax, "the largest int"},
             {257, "past the table"}, {511, "past the table, within a generation"}, {512, "slot 0 of generation 1"},
             {live + 1, "the next slot, empty"}, {live - 1, "the slot before a live one"}, {live + 512, "a later generation"}}) {
        expectUnknown(handle, what);
    }
    EXPECT_EQ(brimtone_free(live), kBrimtoneWebOk);
}

TEST(WebAbi, FreedHandlesStayUnknownWhenTheirSlotIsTakenAgain) {
    const std::int32_t first = brimtone_create(kBrimtoneWebSteady, 128);
    ASSERT_GT(first, 0);
    ASSERT_EQ(brimtone_set_dry_wet(first, 0.25f), kBrimtoneWebOk);
    ASSERT_EQ(brimtone_free(first), kBrimtoneWebOk);
    expectUnknown(first, "freed");
    // The same slot, a new instance: the old handle still finds nothing.
    const std::int32_t second = brimtone_create(kBrimtoneWebBrimtone, 32);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    expectUnknown(first, "freed, slot reused");
    EXPECT_EQ(brimtone_max_frames(second), 32);
    EXPECT_EQ(brimtone_latency(second), 0);
    EXPECT_EQ(brimtone_get_dry_wet(second), 0.0f);
    EXPECT_EQ(brimtone_process_f32(second, 2, 32), kBrimtoneWebOk);
    EXPECT_EQ(brimtone_free(second), kBrimtoneWebOk);
    EXPECT_EQ(brimtone_free(second), kBrimtoneWebBadHandle) << "freed twice";
}

TEST(WebAbi, ArgumentsOutsideTheInstanceAreRefused) {
    const std::int32_t handle = brimtone_create(kBrimtoneWebBrimtone, 64);
    ASSERT_GT(handle, 0);
    const std::vector<std::pair<std::string, std::function<std::int64_t()>>> cases = {
        {"block one past the buffers", [=] { return brimtone_process_f32(handle, 2, 65); }},
        {"block of the largest int", [=] { return brimtone_process_f64(handle, 2, kMax); }},
        {"negative block", [=] { return brimtone_process_f32(handle, 1, -1); }},
        {"block of the smallest int", [=] { return brimtone_process_f64(handle, 1, kMin); }},
        {"no channels", [=] { return brimtone_process_f32(handle, 0, 16); }},
        {"three channels", [=] { return brimtone_process_f64(handle, 3, 16); }},
        {"negative channels", [=] { return brimtone_process_f32(handle, -2, 16); }},
        {"state of five bytes", [=] { return brimtone_load_state(handle, 5); }},
        {"state of the largest int", [=] { return brimtone_load_state(handle, kMax); }},
        {"negative state size", [=] { return brimtone_load_state(handle, -1); }},
        {"state of three bytes", [=] { return brimtone_load_state(handle, 3); }},
        {"unknown plug-in", [] { return brimtone_create(2, 64); }},
        {"negative plug-in", [] { return brimtone_create(-1, 64); }},
        {"buffers of no frames", [] { return brimtone_create(kBrimtoneWebBrimtone, 0); }},
        {"buffers past 65536 frames", [] { return brimtone_create(kBrimtoneWebBrimtone, 65537); }},
        {"buffers of the largest int", [] { return brimtone_create(kBrimtoneWebSteady, kMax); }},
    };
    for (const auto& [what, call] : cases) {
        EXPECT_EQ(call(), kBrimtoneWebBadArgument) << what;
    }
    for (const std::int32_t index : {-1, 4, kMax, kMin}) {
        EXPECT_EQ(brimtone_buffer(handle, index), 0u) << "buffer index " << index;
    }
    // The instance still works, to the last frame of its buffers.
    for (std::int32_t index = 0; index < 4; ++index) {
        EXPECT_NE(brimtone_buffer(handle, index), 0u);
    }
    EXPECT_EQ(brimtone_process_f64(handle, 2, 64), kBrimtoneWebOk);
    EXPECT_EQ(brimtone_process_f32(handle, 1, 64), kBrimtoneWebOk);
    EXPECT_EQ(brimtone_process_f32(handle, 2, 0), kBrimtoneWebOk);
    EXPECT_EQ(brimtone_save_state(handle), 4);
    EXPECT_EQ(brimtone_load_state(handle, 4), kBrimtoneWebOk);
    EXPECT_EQ(brimtone_set_dry_wet(handle, std::nanf("")), kBrimtoneWebOk);
    EXPECT_EQ(brimtone_get_dry_wet(handle), 0.0f);
    EXPECT_EQ(brimtone_free(handle), kBrimtoneWebOk);
}

TEST(WebAbi, TheTableFillsAndEmpties) {
    std::vector<std::int32_t> handles;
    for (;;) {
        const std::int32_t handle = brimtone_create(kBrimtoneWebBrimtone, 1);
        if (handle < 0) {
            EXPECT_EQ(handle, kBrimtoneWebTooMany);
            break;
        }
        handles.push_back(handle);
        ASSERT_LE(handles.size(), 256u);
    }
    EXPECT_EQ(handles.size(), 256u);
    for (const std::int32_t handle : handles) {
        EXPECT_EQ(brimtone_process_f32(handle, 2, 1), kBrimtoneWebOk);
        EXPECT_EQ(brimtone_free(handle), kBrimtoneWebOk);
    }
    for (const std::int32_t handle : handles) {
        expectUnknown(handle, "freed from a full table");
    }
}

}  // namespace

TEST(WebAbi, TheMeterReadsZeroBeforeTheFirstBlockAndRefusesBadChannels) {
    const std::int32_t handle = brimtone_create(kBrimtoneWebBrimtone, 64);
    ASSERT_GT(handle, 0);
    for (std::int32_t which = 0; which < 3; ++which) {
        EXPECT_EQ(brimtone_gain_db(handle, which), 0.0f) << which;
    }
    for (const std::int32_t which : {-1, 3, kMax, kMin}) {
        EXPECT_TRUE(std::isnan(brimtone_gain_db(handle, which))) << which;
    }
    EXPECT_EQ(brimtone_free(handle), kBrimtoneWebOk);
}

TEST(WebAbi, LoudnessMeasuresRefuseBadCallsAndFillAndEmpty) {
    for (const auto& [rate, channels, frames, what] : std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::string>>{
             {7999, 2, 64, "below 8 kHz"}, {384001, 2, 64, "above 384 kHz"}, {kMax, 2, 64, "the largest rate"},
             {48000, 0, 64, "no channels"}, {48000, 3, 64, "three channels"}, {48000, 2, 0, "no frames"},
             {48000, 2, 65537, "past 65536 frames"}, {48000, 1, kMin, "the smallest frame count"}}) {
        EXPECT_EQ(brimtone_loudness_create(rate, channels, frames), kBrimtoneWebBadArgument) << what;
    }
    std::vector<std::int32_t> handles;
    for (;;) {
        const std::int32_t handle = brimtone_loudness_create(48000, 2, 16);
        if (handle < 0) {
            EXPECT_EQ(handle, kBrimtoneWebTooMany);
            break;
        }
        handles.push_back(handle);
        ASSERT_LE(handles.size(), 16u);
    }
    EXPECT_EQ(handles.size(), 16u);
    const std::int32_t measure = handles.front();
    EXPECT_EQ(brimtone_loudness_add(measure, 17), kBrimtoneWebBadArgument);
    EXPECT_EQ(brimtone_loudness_add(measure, -1), kBrimtoneWebBadArgument);
    EXPECT_EQ(brimtone_loudness_buffer(measure, 2), 0u);
    EXPECT_EQ(brimtone_loudness_buffer(measure, -1), 0u);
    EXPECT_TRUE(std::isnan(brimtone_loudness_figure(measure, 4)));
    EXPECT_TRUE(std::isnan(brimtone_loudness_figure(measure, -1)));
    EXPECT_EQ(brimtone_loudness_add(measure, 16), kBrimtoneWebOk);
    EXPECT_EQ(brimtone_loudness_figure(measure, kBrimtoneWebLoudnessIntegrated), -HUGE_VAL) << "silence";
    for (const std::int32_t handle : handles) {
        EXPECT_EQ(brimtone_loudness_free(handle), kBrimtoneWebOk);
    }
    for (const std::int32_t handle : {handles.front(), handles.back(), 0, -1, kMax, kMin, 17}) {
        EXPECT_EQ(brimtone_loudness_add(handle, 1), kBrimtoneWebBadHandle) << handle;
        EXPECT_EQ(brimtone_loudness_free(handle), kBrimtoneWebBadHandle) << handle;
        EXPECT_EQ(brimtone_loudness_buffer(handle, 0), 0u) << handle;
        EXPECT_TRUE(std::isnan(brimtone_loudness_figure(handle, 0))) << handle;
    }
}
