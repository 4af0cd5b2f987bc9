// Pointer sequences and the gestures they give: tables of presses, moves,
// releases, double-clicks, wheel turns and cancels (with modifiers and
// times), each with the listener calls and values expected, exactly, at
// scales 1 and 2.
#include <limits>
#include <string>
#include <vector>

#include "core/plugin_core.h"
#include "ui_test_support.h"

namespace brimtone::ui::test {
namespace {

enum class Kind { kPress, kMove, kRelease, kWheel, kCancel };

// Positions are fractions of the drag travel from a point on the slider
// (so the tables hold at every scale); `outside` puts the event on the
// graph, away from the control. `amount` is a press's time in seconds or a
// wheel's notches.
struct Event {
    Kind kind;
    double dx;
    double dy;
    unsigned modifiers;
    double amount;
    bool outside;
};

Event press(double dx, double dy, unsigned m, double seconds) { return {Kind::kPress, dx, dy, m, seconds, false}; }
Event move(double dx, double dy, unsigned m = kModifierNone) { return {Kind::kMove, dx, dy, m, 0.0, false}; }
Event release(double dx, double dy, unsigned m = kModifierNone) { return {Kind::kRelease, dx, dy, m, 0.0, false}; }
Event wheel(double notches, unsigned m = kModifierNone) { return {Kind::kWheel, 0.0, 0.0, m, notches, false}; }
Event cancel() { return {Kind::kCancel, 0.0, 0.0, 0, 0.0, false}; }
Event away(Event e) {
    e.outside = true;
    return e;
}

// An expected call: 'b' begin, 'v' value, 'e' end.
struct Call {
    char kind;
    float value;
    bool operator==(const Call& o) const { return kind == o.kind && (kind != 'v' || value == o.value); }
};
// The value a text typed into the host gives (the smallest float that
// shows as that decimal): what every edit lands on.
float T(const char* text) { return *parseDryWetText(text); }

Call B() { return {'b', 0.0f}; }
Call V(float v) { return {'v', v}; }
Call E() { return {'e', 0.0f}; }

std::ostream& operator<<(std::ostream& out, const Call& c) {
    out << c.kind;
    if (c.kind == 'v') {
        out << "(" << std::to_string(c.value) << ")";
    }
    return out;
}

struct Listener final : EditorListener {
    std::vector<Call> calls;
    bool open = false;
    int faults = 0;  // nested or unmatched gestures, values outside one or outside 0..1
    void beginGesture() override {
        faults += open ? 1 : 0;
        open = true;
        calls.push_back(B());
    }
    void changeValue(float v) override {
        faults += open && v >= 0.0f && v <= 1.0f ? 0 : 1;
        calls.push_back(V(v));
    }
    void endGesture() override {
        faults += open ? 0 : 1;
        open = false;
        calls.push_back(E());
    }
};

constexpr unsigned kShift = kModifierShift;

struct Sequence {
    const char* name;
    float start;  // Dry/Wet as the host has it
    std::vector<Event> events;
    std::vector<Call> expected;
};

const std::vector<Sequence>& sequences() {
    static const std::vector<Sequence> table = {
        {"drag_right", 0.5f, {press(0, 0, 0, 1.0), move(0.1, 0), move(0.25, 0), release(0.25, 0)},
         {B(), V(T("0.6")), V(T("0.75")), E()}},
        {"drag_up", 0.5f, {press(0, 0, 0, 1.0), move(0, -0.25), release(0, -0.25)}, {B(), V(T("0.75")), E()}},
        {"drag_down_and_left", 0.5f, {press(0, 0, 0, 1.0), move(-0.1, 0.1), release(-0.1, 0.1)},
         {B(), V(T("0.3")), E()}},
        {"drag_back_to_start", 0.5f, {press(0, 0, 0, 1.0), move(0.1, 0), move(0, 0), release(0, 0)},
         {B(), V(T("0.6")), V(T("0.5")), E()}},
        {"clamped_at_one", 0.9f, {press(0, 0, 0, 1.0), move(0.5, 0), move(0.6, 0), move(0.7, -0.2), release(0.7, -0.2)},
         {B(), V(T("1.0")), E()}},
        {"clamped_at_zero", 0.1f, {press(0, 0, 0, 1.0), move(-0.5, 0), move(-0.2, 0.5), release(-0.2, 0.5)},
         {B(), V(T("0.0")), E()}},
        {"click_without_moving", 0.5f, {press(0, 0, 0, 1.0), release(0, 0)}, {}},
        {"fine_with_shift", 0.5f, {press(0, 0, kShift, 1.0), move(0.25, 0, kShift), release(0.25, 0, kShift)},
         {B(), V(T("0.525")), E()}},
        {"shift_mid_drag_no_jump", 0.5f,
         {press(0, 0, 0, 1.0), move(0.1, 0), move(0.1, 0, kShift), move(0.2, 0, kShift), move(0.2, 0),
          move(0.3, 0), release(0.3, 0)},
         {B(), V(T("0.6")), V(T("0.61")), V(T("0.71")), E()}},
        {"double_click_to_default", 0.7f,
         {press(0, 0, 0, 1.0), release(0, 0), press(0, 0, 0, 1.3), move(0.2, 0), release(0.2, 0)},
         {B(), V(kDryWetDefault), E()}},
        {"double_click_slow_is_two_clicks", 0.7f,
         {press(0, 0, 0, 1.0), release(0, 0), press(0, 0, 0, 1.45), release(0, 0)}, {}},
        {"double_click_far_is_two_clicks", 0.7f,
         {press(0, 0, 0, 1.0), release(0, 0), press(0.05, 0, 0, 1.2), release(0.05, 0)}, {}},
        {"double_click_at_default", 0.0f, {press(0, 0, 0, 1.0), release(0, 0), press(0, 0, 0, 1.2), release(0, 0)},
         {}},
        {"third_click_starts_over", 0.7f,
         {press(0, 0, 0, 1.0), release(0, 0), press(0, 0, 0, 1.2), release(0, 0), press(0, 0, 0, 1.4),
          move(0.1, 0), release(0.1, 0)},
         {B(), V(T("0.0")), E(), B(), V(T("0.1")), E()}},
        {"control_click_to_default", 0.4f, {press(0, 0, kModifierControl, 1.0), move(0.3, 0), release(0.3, 0)},
         {B(), V(kDryWetDefault), E()}},
        {"a_drag_is_no_first_click", 0.7f,
         {press(0, 0, 0, 1.0), move(0.001, 0), release(0.001, 0), press(0.001, 0, 0, 1.2), release(0.001, 0)},
         {B(), V(T("0.701")), E()}},
        {"wheel_notches", 0.5f, {wheel(1), wheel(-2), wheel(0.5)},
         {B(), V(T("0.55")), E(), B(), V(T("0.45")), E(), B(), V(T("0.475")), E()}},
        {"wheel_fine_with_shift", 0.5f, {wheel(1, kShift), wheel(-3, kShift)},
         {B(), V(T("0.505")), E(), B(), V(T("0.49")), E()}},
        {"wheel_clamped", 0.98f, {wheel(1), wheel(1), wheel(-30), wheel(-1)}, {B(), V(T("1.0")), E(), B(), V(T("0.0")), E()}},
        {"wheel_outside_the_control", 0.5f, {away(wheel(1))}, {}},
        {"wheel_during_a_drag_is_ignored", 0.5f, {press(0, 0, 0, 1.0), move(0.1, 0), wheel(3), release(0.1, 0)},
         {B(), V(T("0.6")), E()}},
        {"cancel_ends_the_drag", 0.5f, {press(0, 0, 0, 1.0), move(0.1, 0), cancel(), move(0.3, 0), release(0.3, 0)},
         {B(), V(T("0.6")), E()}},
        {"cancel_without_a_gesture", 0.5f, {press(0, 0, 0, 1.0), cancel(), release(0, 0), cancel()}, {}},
        {"press_outside_the_control", 0.5f, {away(press(0, 0, 0, 1.0)), away(move(0.3, 0)), away(release(0.3, 0))},
         {}},
        // The press is at 0.4 of the control's width: 0.7 of the travel to
        // the right is past the control's edge (and the window's).
        {"drag_beyond_the_control_goes_on", 0.2f,
         {press(0, 0, 0, 1.0), move(0.7, 0), move(0.75, 0.2), release(0.75, 0.2)},
         {B(), V(T("0.9")), V(T("0.75")), E()}},
        {"second_press_while_held", 0.5f,
         {press(0, 0, 0, 1.0), move(0.1, 0), press(0.1, 0, 0, 1.1), move(0.2, 0), release(0.2, 0)},
         {B(), V(T("0.6")), V(T("0.7")), E()}},
    };
    return table;
}

struct Case {
    std::size_t sequence;
    double scale;
};

void PrintTo(const Case& c, std::ostream* out) { *out << sequences()[c.sequence].name << " at scale " << c.scale; }

class Gestures : public ::testing::TestWithParam<Case> {};

TEST_P(Gestures, GiveTheExpectedCalls) {
    const Sequence& sequence = sequences()[GetParam().sequence];
    Listener listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    editor.setScale(GetParam().scale);
    editor.setSize(editor.defaultSize());
    editor.setDryWet(sequence.start);
    const Rect area = editor.controlArea();
    const double travel = editor.dragTravel();
    // On the slider, left of centre, so that drags both ways stay inside.
    const double x0 = area.x0 + 0.4 * (area.x1 - area.x0);
    const double y0 = area.y1 - 10.0 * GetParam().scale;
    for (const Event& e : sequence.events) {
        const double x = e.outside ? area.x0 + 20.0 + e.dx * travel : x0 + e.dx * travel;
        const double y = e.outside ? area.y0 - 40.0 * GetParam().scale + e.dy * travel : y0 + e.dy * travel;
        switch (e.kind) {
            case Kind::kPress: editor.pointerPress(x, y, e.modifiers, e.amount); break;
            case Kind::kMove: editor.pointerMove(x, y, e.modifiers); break;
            case Kind::kRelease: editor.pointerRelease(x, y, e.modifiers); break;
            case Kind::kWheel: editor.wheel(x, y, e.amount, e.modifiers); break;
            case Kind::kCancel: editor.pointerCancel(); break;
        }
    }
    EXPECT_EQ(listener.calls, sequence.expected);
    EXPECT_EQ(listener.faults, 0);
    EXPECT_FALSE(listener.open) << "a gesture was left open";
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const double scale : {1.0, 2.0}) {
        for (std::size_t i = 0; i < sequences().size(); ++i) {
            cases.push_back(Case{i, scale});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pointer, Gestures, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(sequences()[param.param.sequence].name) + "_x" +
                                    std::to_string(static_cast<int>(param.param.scale));
                         });

// While the user drags, the dragged value is shown, whatever the host sends;
// after the release the host's value is shown again.
TEST(GestureDisplay, DraggedValueShownWhileHeld) {
    Listener listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    editor.setDryWet(0.5f);
    const Rect area = editor.controlArea();
    const double x = area.x0 + 100.0;
    const double y = area.y1 - 10.0;
    Listener other;
    Editor reference(editorIdentity(kBrimtone), other);
    reference.setDryWet(0.6f);
    const Frame wantWhileHeld = [&] {
        reference.pointerPress(x, y, 0, 5.0);  // held, not moved: drawn as held
        return drawEditor(reference);
    }();

    editor.pointerPress(x, y, 0, 1.0);
    editor.pointerMove(x + 0.1 * editor.dragTravel(), y, 0);
    editor.setDryWet(0.2f);  // automation arriving mid-drag
    reference.pointerMove(x, y, 0);
    EXPECT_EQ(drawEditor(editor).pixels, wantWhileHeld.pixels);
    editor.pointerRelease(x + 0.1 * editor.dragTravel(), y, 0);
    editor.setDryWet(0.2f);
    Listener third;
    Editor after(editorIdentity(kBrimtone), third);
    after.setDryWet(0.2f);
    after.pointerMove(x + 0.1 * editor.dragTravel(), y, 0);  // hovering, as the editor is
    EXPECT_EQ(drawEditor(editor).pixels, drawEditor(after).pixels);
}

// The window resized or rescaled mid-drag (a host answering the user's
// resize, a move to another screen): the drag carries on from where the
// pointer is then, at the new travel, without a jump.
TEST(GestureDisplay, ResizeMidDragNoJump) {
    Listener listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    editor.setDryWet(0.5f);
    const Rect area = editor.controlArea();
    const double x = area.x0 + 100.0;
    const double y = area.y1 - 10.0;
    editor.pointerPress(x, y, 0, 1.0);
    editor.pointerMove(x + 0.1 * editor.dragTravel(), y, 0);
    editor.setScale(2.0);
    const Rect bigger = editor.controlArea();
    // The platform's coordinates are physical: the same spot is now twice as far.
    const double x2 = 2.0 * (x + 0.1 * 324.0);
    const double y2 = bigger.y1 - 20.0;
    editor.pointerMove(x2, y2, 0);
    editor.pointerMove(x2 + 0.25 * editor.dragTravel(), y2, 0);
    editor.setSize(Size{1000, 400});
    editor.pointerMove(x2 + 10.0, y2, 0);
    editor.pointerMove(x2 + 10.0 + 0.05 * editor.dragTravel(), y2, 0);
    editor.pointerRelease(x2 + 10.0 + 0.05 * editor.dragTravel(), y2, 0);
    EXPECT_GT(editor.dragTravel(), 648.0);  // wider than at 720 x 400
    EXPECT_EQ(listener.calls, (std::vector<Call>{B(), V(T("0.6")), V(T("0.85")), V(T("0.9")), E()}));
    EXPECT_EQ(listener.faults, 0);
}

// Values from the host outside 0..1 (or NaN) are shown mended, and a drag
// starts from the mended value.
TEST(GestureDisplay, HostValuesMended) {
    Listener listener;
    Editor editor(editorIdentity(kBrimtone), listener);
    const Rect area = editor.controlArea();
    const double x = area.x0 + 100.0;
    const double y = area.y1 - 10.0;
    double seconds = 10.0;
    for (const float bad : {-0.5f, 7.0f, std::numeric_limits<float>::quiet_NaN()}) {
        listener.calls.clear();
        editor.setDryWet(bad);
        editor.pointerPress(x, y, 0, seconds += 10.0);
        editor.pointerMove(x - 0.1 * editor.dragTravel(), y, 0);
        editor.pointerRelease(x - 0.1 * editor.dragTravel(), y, 0);
        const float mended = mendDryWet(bad);
        const std::vector<Call> want =
            mended == 0.0f ? std::vector<Call>{} : std::vector<Call>{B(), V(T("0.9")), E()};
        EXPECT_EQ(listener.calls, want) << "host value " << bad;
    }
    EXPECT_EQ(listener.faults, 0);
}

}  // namespace
}  // namespace brimtone::ui::test
