// The history graph is a function of the samples and their times only: a
// meter held for kHistorySeconds draws the same pixels whatever rate and
// clock it arrived at (what real-host screenshots are compared on), time
// before the first sample is empty, and the stored history stays bounded.
#include <cmath>

#include "ui_test_support.h"

namespace brimtone::ui::test {
namespace {

struct Arrival {
    const char* name;
    double start;
    double interval;     // seconds between samples (0: irregular)
    double history;      // seconds of varied gain before the held stretch
};

TEST(History, HeldMeterIsTheSameWhateverTheRate) {
    const Arrival arrivals[] = {
        {"30 a second", 0.0, 1.0 / 30.0, 0.0}, {"60 a second", 12.25, 1.0 / 60.0, 0.0},
        {"750 a second", 3.0, 1.0 / 750.0, 0.0}, {"irregular", 91.7, 0.0, 0.0},
        {"one every 2 s", 1e6, 2.0, 0.0},       {"after a varied stretch", 40.0, 1.0 / 60.0, 9.0},
    };
    for (const double scale : {1.0, 1.5}) {
        for (const float db : {-96.0f, -3.5f, 0.0f, 17.1f, 96.0f}) {
            const Frame want = renderHeldMeter(kBrimtone, 0.25f, db, scale, Size{0, 0});
            for (const Arrival& a : arrivals) {
                Recorder listener;
                Editor editor(editorIdentity(kBrimtone), listener);
                editor.setScale(scale);
                editor.setSize(editor.defaultSize());
                editor.setDryWet(0.25f);
                double t = a.start;
                if (a.history > 0.0) {
                    feedVaried(editor, t, a.history, db);
                    t += a.history;
                }
                // Held for a little more than the history, sent at this rate.
                const double end = t + Editor::kHistorySeconds + 0.2;
                std::uint32_t random = 99;
                while (t < end) {
                    editor.setMeter(db, t);
                    random = random * 1664525u + 1013904223u;
                    t += a.interval > 0.0 ? a.interval : static_cast<double>(5 + (random >> 8) % 60) / 1000.0;
                }
                editor.setMeter(db, end);
                EXPECT_EQ(drawEditor(editor).pixels, want.pixels) << a.name << ", " << db << " dB, scale " << scale;
            }
        }
    }
}

// Until the first sample the graph is empty; after it, only the time since
// it shows.
TEST(History, TimeBeforeTheFirstSampleIsEmpty) {
    // One reading, just now: nothing but the graph's last column shows.
    Recorder a;
    Editor justNow(editorIdentity(kBrimtone), a);
    justNow.setMeter(0.0f, 21.0);
    // A reading of 0 dB (as the meter reads before the first block) a
    // second ago, and a second of varied gain since: the graph's right fifth.
    Recorder b;
    Editor recent(editorIdentity(kBrimtone), b);
    recent.setMeter(0.0f, 20.0);
    feedVaried(recent, 20.0, 1.0, 0.0f);
    const Frame empty = drawEditor(justNow);
    const Frame partial = drawEditor(recent);
    const int w = empty.size.width;
    int differingColumns = 0;
    int firstDiffering = w;
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < empty.size.height; ++y) {
            const auto i = static_cast<std::size_t>(y * w + x);
            if (empty.pixels[i] != partial.pixels[i]) {
                ++differingColumns;
                firstDiffering = std::min(firstDiffering, x);
                break;
            }
        }
    }
    // The graph spans about 290 of the 360 columns at scale 1: the varied
    // second is its last fifth, about 58 columns, right of column 240.
    EXPECT_GT(differingColumns, 40);
    EXPECT_GT(firstDiffering, 230);
    EXPECT_LT(firstDiffering, 260);
}

// An editor that has had no reading at all says so in its empty graph.
TEST(History, NoReadingYetSaysSo) {
    Recorder a;
    Editor opened(editorIdentity(kBrimtone), a);
    const Frame waiting = drawEditor(opened);
    opened.setMeter(0.0f, 1.0);
    EXPECT_TRUE(opened.needsRedraw());
    const Frame first = drawEditor(opened);
    // The hint sits in the middle of the graph, well left of its last column.
    int differing = 0;
    for (std::size_t i = 0; i < waiting.pixels.size(); ++i) {
        const int x = static_cast<int>(i % static_cast<std::size_t>(waiting.size.width));
        differing += waiting.pixels[i] != first.pixels[i] && x > 100 && x < 220 ? 1 : 0;
    }
    EXPECT_GT(differing, 50);
}

// The clock stepping back, or not a number, is taken as standing still: the
// picture is that of the same samples at the latest time.
TEST(History, BadTimesStandStill) {
    Recorder a;
    Editor editor(editorIdentity(kBrimtone), a);
    Recorder b;
    Editor reference(editorIdentity(kBrimtone), b);
    editor.setMeter(3.0f, 10.0);
    editor.setMeter(9.0f, 12.0);
    editor.setMeter(12.0f, 11.0);  // back in time
    editor.setMeter(15.0f, std::numeric_limits<double>::quiet_NaN());
    editor.setMeter(15.0f, std::numeric_limits<double>::infinity());
    reference.setMeter(3.0f, 10.0);
    reference.setMeter(9.0f, 12.0);
    reference.setMeter(12.0f, 12.0);
    reference.setMeter(15.0f, 12.0);
    EXPECT_EQ(drawEditor(editor).pixels, drawEditor(reference).pixels);
}

// Hours of samples at a high rate keep the editor's work per sample and its
// picture as they were: the graph after a long run equals the graph of only
// its last seconds.
TEST(History, LongRunsStayBounded) {
    Recorder a;
    Editor longRun(editorIdentity(kBrimtone), a);
    // An hour at 60 a second, alternating values.
    for (int i = 0; i < 3600 * 60; ++i) {
        longRun.setMeter(i % 2 == 0 ? 6.0f : 8.0f, i / 60.0);
    }
    Recorder b;
    Editor tail(editorIdentity(kBrimtone), b);
    for (int i = 3600 * 60 - 60 * 7; i < 3600 * 60; ++i) {
        tail.setMeter(i % 2 == 0 ? 6.0f : 8.0f, i / 60.0);
    }
    EXPECT_EQ(drawEditor(longRun).pixels, drawEditor(tail).pixels);

    // More changes in five seconds than the history holds (20000 a second):
    // the oldest go, and the graph shows what is left without a fault.
    Recorder c;
    Editor flood(editorIdentity(kBrimtone), c);
    for (int i = 0; i < 120000; ++i) {
        flood.setMeter(static_cast<float>(i % 50), i / 20000.0);
    }
    const Frame frame = drawEditor(flood);
    EXPECT_FALSE(flood.needsRedraw());
    EXPECT_EQ(frame.size.width, 360);
}

// Meter values beyond the range, infinite or not a number, read as the
// core's meter text does: clamped to -96..+96 dB, NaN as the floor; and
// every reading is drawn as its text reads, to a tenth of a dB.
TEST(History, MeterValuesMended) {
    const struct {
        float given;
        float shown;
    } table[] = {
        {200.0f, 96.0f},
        {std::numeric_limits<float>::infinity(), 96.0f},
        {-std::numeric_limits<float>::infinity(), -96.0f},
        {-500.0f, -96.0f},
        {std::numeric_limits<float>::quiet_NaN(), -96.0f},
        {17.06f, 17.1f},
        {17.149f, 17.1f},
        {-0.049f, 0.0f},
        {-95.96f, -96.0f},
    };
    for (const auto& row : table) {
        Recorder a;
        Editor editor(editorIdentity(kBrimtoneSteady), a);
        editor.setMeter(row.given, 0.0);
        editor.setMeter(row.given, 6.0);
        Recorder b;
        Editor reference(editorIdentity(kBrimtoneSteady), b);
        reference.setMeter(row.shown, 0.0);
        reference.setMeter(row.shown, 6.0);
        EXPECT_EQ(drawEditor(editor).pixels, drawEditor(reference).pixels) << row.given;
    }
}

}  // namespace
}  // namespace brimtone::ui::test
