// Sizes and scales: the limits, a host's answer asked again giving the same
// size, the logical size kept across scale changes, the layout at every
// size (the control inside the window, the travel growing with the width).
#include <limits>

#include "ui_test_support.h"

namespace brimtone::ui::test {
namespace {

// A fresh editor starts at the 1.0 default size; after that one instance walks through all the
// scales in turn, so each row also checks that nothing lingers from the previous scale.
TEST(Sizes, DefaultAndLimitsFollowTheScale) {
    Recorder listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    EXPECT_EQ(editor.size().width, 360);
    EXPECT_EQ(editor.size().height, 200);
    // Each row is the 1.0 row multiplied by the scale, with halves rounded up: the minimum height
    // 170 at 1.25 is 212.5, expected as 213. The 0.5 and 9.0 rows repeat the numbers of 1.0 and
    // 4.0, because scales outside that range are held to its ends.
    const struct {
        double scale;
        int w, h, minW, minH, maxW, maxH;
    } table[] = {
        {1.0, 360, 200, 300, 170, 1440, 800},  {1.25, 450, 250, 375, 213, 1800, 1000},
        {1.5, 540, 300, 450, 255, 2160, 1200}, {2.0, 720, 400, 600, 340, 2880, 1600},
        {4.0, 1440, 800, 1200, 680, 5760, 3200}, {0.5, 360, 200, 300, 170, 1440, 800},
        {9.0, 1440, 800, 1200, 680, 5760, 3200},
    };
    for (const auto& row : table) {
        editor.setScale(row.scale);
        const Size d = editor.defaultSize();
        EXPECT_EQ(d.width, row.w) << row.scale;
        EXPECT_EQ(d.height, row.h) << row.scale;
        // Requests far outside the range in both dimensions must land exactly on the limits.
        const Size low = editor.constrain(Size{1, 1});
        EXPECT_EQ(low.width, row.minW) << row.scale;
        EXPECT_EQ(low.height, row.minH) << row.scale;
        const Size high = editor.constrain(Size{100000, 100000});
        EXPECT_EQ(high.width, row.maxW) << row.scale;
        EXPECT_EQ(high.height, row.maxH) << row.scale;
    }
}

TEST(Sizes, ConstrainIsStable) {
    Recorder listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0, 4.0}) {
        editor.setScale(scale);
        // The widths run from -10 to 5984, past the largest maximum of 5760 at scale 4.0, so each
        // scale sees widths below, inside and above its limits.
        for (int w = -10; w < 6000; w += 37) {
            for (const int h : {0, 150, 171, 213, 399, 801, 3300}) {
                const Size once = editor.constrain(Size{w, h});
                const Size twice = editor.constrain(once);
                ASSERT_EQ(once.width, twice.width) << w << "x" << h << " at " << scale;
                ASSERT_EQ(once.height, twice.height) << w << "x" << h << " at " << scale;
                // setSize gets the raw request and must settle on the same size constrain
                // answered, or a host would hold a different size from the editor.
                editor.setSize(Size{w, h});
                ASSERT_EQ(editor.size().width, once.width);
                ASSERT_EQ(editor.size().height, once.height);
            }
        }
    }
}

TEST(Sizes, ScaleKeepsTheLogicalSize) {
    Recorder listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    editor.setSize(Size{500, 260});
    editor.setScale(2.0);
    EXPECT_EQ(editor.size().width, 1000);
    EXPECT_EQ(editor.size().height, 520);
    // 750 is 500 * 1.5: the new size follows from the logical width, not from the 1000 physical
    // pixels at 2.0.
    editor.setScale(1.5);
    EXPECT_EQ(editor.size().width, 750);
    EXPECT_EQ(editor.size().height, 390);
    // Back and forth many times: no drift.
    for (int i = 0; i < 50; ++i) {
        editor.setScale(1.25);
        editor.setScale(1.75);
    }
    editor.setScale(1.0);
    EXPECT_EQ(editor.size().width, 500);
    EXPECT_EQ(editor.size().height, 260);
    // Scales that are not numbers change nothing.
    editor.setScale(std::numeric_limits<double>::quiet_NaN());
    // NaN equals nothing, itself included, so this would also fail if the NaN had been stored.
    EXPECT_EQ(editor.scale(), 1.0);
}

TEST(Sizes, ControlFitsAndExtraWidthGoesToTheGraph) {
    Recorder listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    for (const double scale : {1.0, 1.5, 2.0, 4.0}) {
        editor.setScale(scale);
        // Travel is compared within one scale only; starting from zero also requires the narrowest
        // width to have some.
        double lastTravel = 0.0;
        // The widths must stay in ascending order, since each travel has to exceed the one before.
        for (const int logicalWidth : {300, 360, 500, 1440}) {
            // These products are all whole numbers (300 * 1.5 is 450), so the casts cut nothing
            // off.
            editor.setSize(Size{static_cast<int>(logicalWidth * scale), static_cast<int>(170 * scale)});
            const Rect a = editor.controlArea();
            const Size s = editor.size();
            EXPECT_GE(a.x0, 0);
            EXPECT_LE(a.x1, s.width);
            EXPECT_GT(a.y0, s.height / 2);
            EXPECT_EQ(a.y1, s.height);
            EXPECT_GT(editor.dragTravel(), lastTravel);
            lastTravel = editor.dragTravel();
            // Every pixel of the frame is drawn (none keeps the marker
            // drawEditor fills the buffer with).
            const Frame frame = drawEditor(editor);
            for (const std::uint32_t p : frame.pixels) {
                // ASSERT stops at the first undrawn pixel instead of reporting up to millions of
                // them.
                ASSERT_NE(p, 0xdeadbeu) << logicalWidth << " at " << scale;
            }
        }
    }
}

}  // namespace
}  // namespace brimtone::ui::test
