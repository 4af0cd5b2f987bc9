// What the editor's tests share: a listener that records, the table of
// states the pixel tests draw, and exact comparison with reference PNGs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/identity.h"
#include "ui/editor.h"
#include "ui/editor_render.h"
#include "ui/png/png.h"

namespace brimtone::ui::test {

// Every listener call, in order, as text: "begin", "value 0.25", "end".
struct Recorder final : EditorListener {
    std::vector<std::string> calls;
    std::vector<float> values;
    void beginGesture() override { calls.emplace_back("begin"); }
    void changeValue(float v) override {
        values.push_back(v);
        calls.push_back("value " + std::to_string(v));
    }
    void endGesture() override { calls.emplace_back("end"); }
};

inline Frame drawEditor(Editor& editor) {
    Frame frame{editor.size(), {}};
    frame.pixels.assign(static_cast<std::size_t>(frame.size.width) * static_cast<std::size_t>(frame.size.height),
                        0xdeadbeu);
    editor.draw(PixelBuffer{frame.pixels.data(), frame.size.width, frame.size.height, frame.size.width});
    return frame;
}

// A gain that moves as a ridden signal's does, on a clock that ticks
// irregularly (between a 70th and a 25th of a second), from `start` for
// `seconds`: integer arithmetic only, so every platform gets the same
// values. Ends on `last`.
inline void feedVaried(Editor& editor, double start, double seconds, float last, std::uint32_t seed = 12345) {
    std::uint32_t random = seed;
    const auto next = [&random] {
        random = random * 1664525u + 1013904223u;
        return random >> 8;
    };
    double t = start;
    int step = 0;
    while (t < start + seconds) {
        // A slow swell between +2 and +30 dB, a faster ripple, a cut now and then.
        const int phase = step % 240;
        const int swell = phase < 120 ? phase : 240 - phase;
        int tenths = 20 + swell * 2 + static_cast<int>(next() % 41) - 20;
        if (step % 97 > 90) {
            tenths = -static_cast<int>(next() % 120);
        }
        editor.setMeter(static_cast<float>(tenths) / 10.0f, t);
        t += static_cast<double>(14 + next() % 27) / 1000.0;
        ++step;
    }
    editor.setMeter(last, start + seconds);
}

enum class History { kEmpty, kHeld, kVaried, kPartial };

// One row of the pixel tests' table.
struct EditorState {
    const char* name;
    const PluginIdentity* plugin;
    float dryWet;
    float meterDb;
    History history;
    Size logical;  // {0, 0}: the default size
};

inline Frame renderState(const EditorState& state, double scale) {
    Recorder listener;
    Editor editor(editorIdentity(*state.plugin), listener);
    editor.setScale(scale);
    const Size physical = state.logical.width == 0
                              ? editor.defaultSize()
                              : Size{static_cast<int>(state.logical.width * scale + 0.5),
                                     static_cast<int>(state.logical.height * scale + 0.5)};
    editor.setSize(physical);
    editor.setDryWet(state.dryWet);
    switch (state.history) {
        case History::kEmpty:
            break;
        case History::kHeld:
            editor.setMeter(state.meterDb, 100.0);
            editor.setMeter(state.meterDb, 100.0 + Editor::kHistorySeconds + 0.5);
            break;
        case History::kVaried:
            feedVaried(editor, 1000.0, 8.0, state.meterDb);
            break;
        case History::kPartial:
            feedVaried(editor, 50.0, 2.0, state.meterDb, 777);
            break;
    }
    return drawEditor(editor);
}

inline bool regenerating() {
    const char* flag = std::getenv("BRIMTONE_UI_REGENERATE");
    return flag != nullptr && std::string(flag) == "1";
}

// Compares `frame` with the PNG at `path`, pixel for pixel. On a difference
// the render is written beside the build's tests (NAME.actual.png) for a
// look. With BRIMTONE_UI_REGENERATE=1 the reference is written instead.
inline void expectMatchesPng(const Frame& frame, const std::string& path, const std::string& name) {
    const png::Image actual{frame.size.width, frame.size.height, frame.pixels};
    std::string error;
    if (regenerating()) {
        ASSERT_TRUE(png::write(path, actual, error)) << error;
        GTEST_SKIP() << "BRIMTONE_UI_REGENERATE=1: wrote " << path;
    }
    png::Image expected;
    ASSERT_TRUE(png::read(path, expected, error))
        << error << " (BRIMTONE_UI_REGENERATE=1 makes the references: tests/ui/README.md)";
    const std::string actualPath = std::string(BRIMTONE_UI_ACTUAL_DIR) + "/" + name + ".actual.png";
    const bool sameSize = expected.width == actual.width && expected.height == actual.height;
    std::size_t differing = 0;
    std::size_t first = 0;
    if (sameSize) {
        for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
            if (actual.pixels[i] != expected.pixels[i]) {
                first = differing == 0 ? i : first;
                ++differing;
            }
        }
    }
    if (!sameSize || differing != 0) {
        png::write(actualPath, actual, error);
    }
    ASSERT_TRUE(sameSize) << path << " is " << expected.width << "x" << expected.height << ", the render "
                          << actual.width << "x" << actual.height << " (written to " << actualPath << ")";
    EXPECT_EQ(differing, 0u) << differing << " pixels differ from " << path << ", the first at ("
                             << first % static_cast<std::size_t>(actual.width) << ", "
                             << first / static_cast<std::size_t>(actual.width) << "); the render is in "
                             << actualPath;
}

}  // namespace brimtone::ui::test
