// The editor's pixels for a table of states at scales 1, 1.5 and 2, equal
// to the PNGs committed in tests/ui/reference/, and the README's picture,
// docs/editor.png, equal to its render.
#include <string>

#include "ui_test_support.h"

namespace brimtone::ui::test {
namespace {

const EditorState kStates[] = {
    // Just opened: nothing received yet, the graph empty, the meter at 0 dB.
    {"opened", &kBrimtone, 0.0f, 0.0f, History::kEmpty, {0, 0}},
    // Fully wet, the meter at its ceiling for the whole history.
    {"wet_ceiling", &kBrimtone, 1.0f, 96.0f, History::kHeld, {0, 0}},
    // Brimtone Steady (its latency shown) at its floor.
    {"steady_floor", &kBrimtoneSteady, 0.625f, -96.0f, History::kHeld, {0, 0}},
    // A gain that moves, cuts now and then, ends on a cut.
    {"varied", &kBrimtone, 0.3f, -4.5f, History::kVaried, {0, 0}},
    // Opened two seconds ago: the older part of the graph still empty.
    {"steady_partial", &kBrimtoneSteady, 0.5f, 0.0f, History::kPartial, {0, 0}},
};

// The same states at other sizes, at scale 1: the smallest, and a wide one
// whose extra width goes to the graph.
const EditorState kSizes[] = {
    {"smallest", &kBrimtoneSteady, 0.75f, 12.5f, History::kVaried, {300, 170}},
    {"wide", &kBrimtone, 0.45f, 17.1f, History::kVaried, {720, 220}},
};

struct Case {
    EditorState state;
    double scale;
};

std::string caseName(const Case& c) {
    std::string scale = std::to_string(static_cast<int>(c.scale * 100.0 + 0.5));
    return std::string(c.state.name) + "_x" + scale;
}

void PrintTo(const Case& c, std::ostream* out) { *out << caseName(c); }

class EditorPixels : public ::testing::TestWithParam<Case> {};

TEST_P(EditorPixels, EqualTheReference) {
    const Case& c = GetParam();
    const std::string name = caseName(c);
    expectMatchesPng(renderState(c.state, c.scale), std::string(BRIMTONE_UI_REFERENCE_DIR) + "/" + name + ".png",
                     name);
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const double scale : {1.0, 1.5, 2.0}) {
        for (const EditorState& state : kStates) {
            cases.push_back(Case{state, scale});
        }
    }
    for (const EditorState& state : kSizes) {
        cases.push_back(Case{state, 1.0});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(States, EditorPixels, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return caseName(param.param); });

// The README's picture is this render: the test fails when it goes stale.
TEST(EditorScreenshot, DocsPictureIsTheRender) {
    const EditorState readme{"readme", &kBrimtone, 0.625f, 14.2f, History::kVaried, {0, 0}};
    expectMatchesPng(renderState(readme, 2.0), BRIMTONE_UI_SCREENSHOT, "editor");
}

// Drawing twice gives the same frame, and a frame does not depend on what
// the buffer held before.
TEST(EditorPixels, DrawIsRepeatable) {
    Recorder listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    feedVaried(editor, 3.0, 6.0, 9.0f);
    const Frame first = drawEditor(editor);
    std::vector<std::uint32_t> other(first.pixels.size(), 0x123456u);
    editor.draw(PixelBuffer{other.data(), first.size.width, first.size.height, first.size.width});
    EXPECT_EQ(first.pixels, other);
}

// A buffer whose rows are longer than the frame (stride) is drawn row by
// row, the words past each row's end untouched.
TEST(EditorPixels, StrideLeavesTheRestAlone) {
    Recorder listener;
    Editor editor(editorIdentity(kBrimtoneSteady), listener);
    editor.setDryWet(0.4f);
    const Frame plain = drawEditor(editor);
    const int w = plain.size.width;
    const int h = plain.size.height;
    const int stride = w + 7;
    std::vector<std::uint32_t> wide(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0x00abcdefu);
    editor.draw(PixelBuffer{wide.data(), w, h, stride});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < stride; ++x) {
            const std::uint32_t got = wide[static_cast<std::size_t>(y * stride + x)];
            const std::uint32_t want = x < w ? plain.pixels[static_cast<std::size_t>(y * w + x)] : 0x00abcdefu;
            ASSERT_EQ(got, want) << "at (" << x << ", " << y << ")";
        }
    }
}

}  // namespace
}  // namespace brimtone::ui::test
