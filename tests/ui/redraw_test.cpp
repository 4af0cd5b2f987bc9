// The editor draws only when something it shows has changed: the same
// value again, or a sample that leaves the graph's pixels as they are,
// costs no redraw; a change does.
#include <cmath>

#include "ui_test_support.h"

namespace brimtone::ui::test {
namespace {

struct Fixture {
    Recorder listener;
    Editor editor{editorIdentity(kBrimtone), listener};
    Fixture() {
        editor.setDryWet(0.5f);
        editor.setMeter(6.0f, 10.0);
        editor.setMeter(6.0f, 16.0);  // held for the whole history
        drawEditor(editor);
    }
};

TEST(Redraw, NewEditorNeedsOne) {
    Recorder listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    EXPECT_TRUE(editor.needsRedraw());
    drawEditor(editor);
    EXPECT_FALSE(editor.needsRedraw());
}

TEST(Redraw, SameDryWetCostsNone) {
    Fixture f;
    ASSERT_FALSE(f.editor.needsRedraw());
    f.editor.setDryWet(0.5f);
    EXPECT_FALSE(f.editor.needsRedraw());
    // A value whose text and thumb are those shown already.
    f.editor.setDryWet(std::nextafter(0.5f, 1.0f));
    EXPECT_FALSE(f.editor.needsRedraw());
    // Values mended to the one shown.
    f.editor.setDryWet(1.0f);
    drawEditor(f.editor);
    f.editor.setDryWet(3.0f);
    EXPECT_FALSE(f.editor.needsRedraw());
}

TEST(Redraw, ChangedDryWetCostsOne) {
    Fixture f;
    f.editor.setDryWet(0.501f);
    EXPECT_TRUE(f.editor.needsRedraw());
    drawEditor(f.editor);
    EXPECT_FALSE(f.editor.needsRedraw());
    // Back and forth before a draw: what is drawn is what counts.
    f.editor.setDryWet(0.9f);
    f.editor.setDryWet(0.501f);
    EXPECT_FALSE(f.editor.needsRedraw());
}

TEST(Redraw, HeldMeterCostsNone) {
    Fixture f;
    // The same reading, later and later, at any rate: the graph is one flat
    // line and the text the same.
    for (double t = 16.0; t < 30.0; t += 1.0 / 45.0) {
        f.editor.setMeter(6.0f, t);
        ASSERT_FALSE(f.editor.needsRedraw()) << "at " << t << " s";
    }
    // A reading with the same text and row (6.01 dB shows as "+6.0").
    f.editor.setMeter(6.01f, 30.0);
    EXPECT_FALSE(f.editor.needsRedraw());
}

TEST(Redraw, ChangedMeterCostsOne) {
    Fixture f;
    f.editor.setMeter(6.2f, 16.1);
    EXPECT_TRUE(f.editor.needsRedraw());
    drawEditor(f.editor);
    f.editor.setMeter(-96.0f, 16.2);
    EXPECT_TRUE(f.editor.needsRedraw());
    drawEditor(f.editor);
    f.editor.setMeter(std::numeric_limits<float>::quiet_NaN(), 16.2);  // shown as the floor
    EXPECT_FALSE(f.editor.needsRedraw());
}

TEST(Redraw, VariedHistoryScrolls) {
    Recorder listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    feedVaried(editor, 0.0, 6.0, 10.0f);
    drawEditor(editor);
    // The same value again, in the same column of the graph: nothing moves.
    editor.setMeter(10.0f, 6.0 + 0.001);
    EXPECT_FALSE(editor.needsRedraw());
    // A second later the varied part has scrolled left.
    editor.setMeter(10.0f, 7.0);
    EXPECT_TRUE(editor.needsRedraw());
    drawEditor(editor);
    // Once the varied part has scrolled out, the graph stands still.
    editor.setMeter(10.0f, 12.5);
    EXPECT_TRUE(editor.needsRedraw());
    drawEditor(editor);
    editor.setMeter(10.0f, 13.5);
    EXPECT_FALSE(editor.needsRedraw());
}

TEST(Redraw, SizeScaleAndPointerCount) {
    Fixture f;
    f.editor.setSize(Size{400, 220});
    EXPECT_TRUE(f.editor.needsRedraw());
    drawEditor(f.editor);
    f.editor.setSize(Size{400, 220});
    EXPECT_FALSE(f.editor.needsRedraw());
    f.editor.setScale(1.5);
    EXPECT_TRUE(f.editor.needsRedraw());
    drawEditor(f.editor);
    f.editor.setScale(1.5);
    EXPECT_FALSE(f.editor.needsRedraw());

    // Hovering the control lights its thumb; moving within it changes nothing.
    const Rect area = f.editor.controlArea();
    f.editor.pointerMove(area.x0 + 30, area.y1 - 12, 0);
    EXPECT_TRUE(f.editor.needsRedraw());
    drawEditor(f.editor);
    f.editor.pointerMove(area.x0 + 40, area.y1 - 12, 0);
    EXPECT_FALSE(f.editor.needsRedraw());
    f.editor.pointerMove(area.x0 + 40, area.y0 - 40, 0);
    EXPECT_TRUE(f.editor.needsRedraw());
    drawEditor(f.editor);
    // A press on the graph shows nothing new.
    f.editor.pointerPress(area.x0 + 40, area.y0 - 40, 0, 1.0);
    f.editor.pointerRelease(area.x0 + 40, area.y0 - 40, 0);
    EXPECT_FALSE(f.editor.needsRedraw());
}

}  // namespace
}  // namespace brimtone::ui::test
