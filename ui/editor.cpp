#include "ui/editor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/plugin_core.h"
#include "ui/canvas.h"

namespace brimtone::ui {

EditorIdentity editorIdentity(const PluginIdentity& plugin) noexcept {
    return EditorIdentity{plugin.name, plugin.fixedBlock};
}

namespace {

// The palette: a dark, quiet ground, one warm colour for the control the
// user moves and one cool one for what the plug-in does (red when it cuts).
constexpr std::uint32_t kBackground = 0x15181d;
constexpr std::uint32_t kHeader = 0x1b1f25;
constexpr std::uint32_t kDivider = 0x2a2f37;
constexpr std::uint32_t kPanel = 0x0f1115;
constexpr std::uint32_t kGrid = 0x1d2127;
constexpr std::uint32_t kGridZero = 0x343a44;
constexpr std::uint32_t kText = 0xe8eaed;
constexpr std::uint32_t kTextDim = 0x969ca6;
constexpr std::uint32_t kTextFaint = 0x5d646f;
constexpr std::uint32_t kBadge = 0x262b33;
constexpr std::uint32_t kAccent = 0xf2a541;
constexpr std::uint32_t kAccentLight = 0xffc978;
constexpr std::uint32_t kTrack = 0x2a2f37;
constexpr std::uint32_t kThumb = 0xe3e6ea;
constexpr std::uint32_t kThumbNotch = 0x5d646f;
constexpr std::uint32_t kBoost = 0x4fd1a5;
constexpr std::uint32_t kCut = 0xff6b5b;
constexpr std::uint32_t kFillAlpha = 64;  // the area under the gain curve, of 256

// The layout, in logical units (physical pixels at scale 1).
constexpr double kMargin = 12.0;
constexpr double kHeaderHeight = 28.0;
constexpr double kGraphTop = 54.0;
constexpr double kGraphBottomFromEnd = 52.0;     // from the bottom edge
constexpr double kMeterColumn = 44.0;            // right of the graph: the bar and its scale
constexpr double kBarGap = 6.0;
constexpr double kBarWidth = 8.0;
constexpr double kScaleGap = 5.0;
constexpr double kDryWetBaselineFromEnd = 34.0;  // the label row's baseline
constexpr double kTrackCentreFromEnd = 16.0;
constexpr double kTrackHeight = 6.0;
constexpr double kThumbWidth = 12.0;
constexpr double kThumbHeight = 18.0;
constexpr double kSmallText = 10.0;
constexpr double kValueText = 15.0;
constexpr double kTitleText = 15.0;
// Where the zero line sits in the graph, from its top: gains up to +96 dB
// above it, cuts down to -96 dB below.
constexpr double kZeroLine = 0.72;

// The dB scale: equal steps between these marks, straight lines between.
constexpr std::array<double, 6> kScaleMarks{0.0, 6.0, 12.0, 24.0, 48.0, 96.0};

// Pointer rules.
constexpr double kDoubleClickSeconds = 0.4;
constexpr double kDoubleClickDistance = 4.0;  // logical units
constexpr double kFineFactor = 0.1;           // Shift: ten times finer
constexpr double kWheelStep = 0.05;           // one notch
constexpr double kValueGrid = 10000.0;        // edits land on multiples of 1/10000

// The history holds only changes of value; this many at most (over five
// seconds, more than 3000 changes a second).
constexpr std::size_t kHistoryCapacity = 16384;

constexpr int kMaxPhysicalWidth = static_cast<int>(Editor::kMaximumSize.width * Editor::kMaximumScale);

int px(double logical, double scale) noexcept {
    return static_cast<int>(std::floor(logical * scale + 0.5));
}

// A meter reading as its text shows it: clamped to the meter's range (NaN
// as the floor) and rounded to tenths of a dB, as meterText rounds. The bar
// and the graph show this value, so the picture depends on the reading only
// through its text: a screenshot's expected image needs the text alone.
float shownDb(float db) noexcept {
    if (std::isnan(db)) {
        db = kMeterFloorDb;
    }
    db = std::min(std::max(db, kMeterFloorDb), kMeterCeilingDb);
    const long tenths = std::lround(std::fabs(static_cast<double>(db)) * 10.0);
    const float magnitude = static_cast<float>(tenths) / 10.0f;
    return db < 0.0f && tenths != 0 ? -magnitude : magnitude;
}

// 0 at 0 dB, 1 at +-96 dB.
double scalePosition(double db) noexcept {
    const double magnitude = std::abs(db);
    for (std::size_t i = 1; i < kScaleMarks.size(); ++i) {
        if (magnitude <= kScaleMarks[i]) {
            const double step = 1.0 / static_cast<double>(kScaleMarks.size() - 1);
            return step * (static_cast<double>(i - 1) +
                           (magnitude - kScaleMarks[i - 1]) / (kScaleMarks[i] - kScaleMarks[i - 1]));
        }
    }
    return 1.0;
}

// An edit's value: on the grid of 1/10000, as the float that the plug-in's
// display text (which cuts digits off) shows as that decimal: the smallest
// float at or above it, as the core's parseDryWetText gives for a typed
// value. So a wheel notch from 0.5 shows "0.450000", not "0.449999".
float snapValue(double value) noexcept {
    const double clamped = std::min(std::max(value, 0.0), 1.0);
    const double decimal = std::floor(clamped * kValueGrid + 0.5) / kValueGrid;
    float nearest = static_cast<float>(decimal);
    if (static_cast<double>(nearest) < decimal) {
        nearest = std::nextafter(nearest, 2.0f);
    }
    return std::min(nearest, 1.0f);
}

// A small, fixed text: up to 31 characters.
struct Label {
    std::array<char, 32> text{};
    std::size_t length = 0;

    void append(std::string_view s) noexcept {
        for (const char c : s) {
            if (length + 1 < text.size()) {
                text[length++] = c;
            }
        }
    }
    void appendNumber(std::uint32_t n) noexcept {
        char digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count > 0) {
            append(std::string_view(&digits[--count], 1));
        }
    }
    std::string_view view() const noexcept { return std::string_view(text.data(), length); }
};

std::string_view displayView(const DisplayText& text) noexcept {
    return std::string_view(text.data(), std::strlen(text.data()));
}

// One column of the history graph, in physical rows: the highest and
// lowest rows the gain reached within it and the row it ended on, or
// `empty` before the first sample.
struct Column {
    std::int32_t top;
    std::int32_t bottom;
    std::int32_t end;
    bool empty() const noexcept { return top < 0; }
    bool operator==(const Column& o) const noexcept { return top == o.top && bottom == o.bottom && end == o.end; }
};
constexpr Column kEmptyColumn{-1, -1, -1};

// Where everything goes at the current size and scale, in physical pixels.
struct Layout {
    int width = 0;
    int height = 0;
    int margin = 0;
    int header = 0;
    int line = 1;  // a hairline
    TextStyle small{};
    TextStyle value{};
    TextStyle title{};
    // The graph's panel and its plot inside it (the plot's columns are the
    // history's).
    int panelX0 = 0, panelY0 = 0, panelX1 = 0, panelY1 = 0;
    int plotX0 = 0, plotY0 = 0, plotX1 = 0, plotY1 = 0;
    int zeroY = 0;
    int barX0 = 0, barX1 = 0;
    int scaleX = 0;
    int gainBaseline = 0;
    // The Dry/Wet control.
    int dryWetBaseline = 0;
    int trackX0 = 0, trackX1 = 0, trackY0 = 0, trackY1 = 0;
    int travelX0 = 0, travel = 1;  // the thumb's centre moves over travelX0 .. travelX0 + travel
    int thumbWidth = 0, thumbHeight = 0, trackCentre = 0;
    int controlX0 = 0, controlY0 = 0, controlX1 = 0, controlY1 = 0;  // where the pointer takes it
    int lineWidth = 1;  // the gain curve

    int rowOf(double db) const noexcept {
        const double position = scalePosition(db);
        const int span = db >= 0.0 ? zeroY - plotY0 : plotY1 - 1 - zeroY;
        const int offset = static_cast<int>(std::floor(position * span + 0.5));
        return db >= 0.0 ? zeroY - offset : zeroY + offset;
    }
};

Layout makeLayout(Size size, double s) noexcept {
    Layout l;
    l.width = size.width;
    l.height = size.height;
    l.margin = px(kMargin, s);
    l.header = px(kHeaderHeight, s);
    l.line = std::max(1, px(1.0, s));
    l.small = pickText(false, kSmallText * s);
    l.value = pickText(true, kValueText * s);
    l.title = pickText(true, kTitleText * s);

    const int right = l.width - l.margin;
    l.panelX0 = l.margin;
    l.panelX1 = right - px(kMeterColumn, s);
    l.panelY0 = px(kGraphTop, s);
    l.panelY1 = l.height - px(kGraphBottomFromEnd, s);
    l.plotX0 = l.panelX0 + l.line;
    l.plotX1 = std::max(l.plotX0 + 1, l.panelX1 - l.line);
    l.plotY0 = l.panelY0 + l.line;
    l.plotY1 = std::max(l.plotY0 + 2, l.panelY1 - l.line);
    l.zeroY = l.plotY0 + static_cast<int>(std::floor(kZeroLine * (l.plotY1 - l.plotY0) + 0.5));
    l.barX0 = l.panelX1 + px(kBarGap, s);
    l.barX1 = l.barX0 + px(kBarWidth, s);
    l.scaleX = l.barX1 + px(kScaleGap, s);
    l.gainBaseline = l.panelY0 - px(8.0, s);
    l.lineWidth = std::max(1, px(1.5, s));

    l.dryWetBaseline = l.height - px(kDryWetBaselineFromEnd, s);
    l.trackCentre = l.height - px(kTrackCentreFromEnd, s);
    const int trackHeight = px(kTrackHeight, s);
    l.trackY0 = l.trackCentre - trackHeight / 2;
    l.trackY1 = l.trackY0 + trackHeight;
    l.trackX0 = l.margin;
    l.trackX1 = right;
    l.thumbWidth = px(kThumbWidth, s);
    l.thumbHeight = px(kThumbHeight, s);
    l.travelX0 = l.trackX0 + l.thumbWidth / 2;
    l.travel = std::max(1, l.trackX1 - l.thumbWidth / 2 - l.travelX0);
    l.controlX0 = l.margin - px(4.0, s);
    l.controlX1 = right + px(4.0, s);
    l.controlY0 = l.dryWetBaseline - l.value.ascent() - px(4.0, s);
    l.controlY1 = l.height;
    return l;
}

// Everything the picture is made of: two pictures that compare equal draw
// the same pixels.
struct Picture {
    Size size{0, 0};
    double scale = 0.0;
    DisplayText dryWetText{};
    int thumbX = 0;
    bool hot = false;     // the pointer is over the control
    bool active = false;  // the user holds it
    DisplayText meterText{};
    int meterRow = 0;
    bool cut = false;
    bool waiting = true;  // no reading yet
    std::vector<Column> columns;

    bool sameAs(const Picture& o) const noexcept {
        return size.width == o.size.width && size.height == o.size.height && scale == o.scale &&
               waiting == o.waiting &&
               dryWetText == o.dryWetText && thumbX == o.thumbX && hot == o.hot && active == o.active &&
               meterText == o.meterText && meterRow == o.meterRow && cut == o.cut && columns == o.columns;
    }
};

struct Sample {
    double seconds;
    float db;
};

}  // namespace

struct Editor::State {
    State(const EditorIdentity& id, EditorListener& l) noexcept : listener(l) {
        name.append(id.name);
        latencyFrames = id.latencyFrames;
        if (latencyFrames != 0) {
            badge.append("LATENCY ");
            badge.appendNumber(latencyFrames);
            badge.append(latencyFrames == 1 ? " SAMPLE" : " SAMPLES");
        } else {
            badge.append("ZERO LATENCY");
        }
        vendor.append(kVendorName);
    }

    EditorListener& listener;
    Label name;
    Label badge;
    Label vendor;
    std::uint32_t latencyFrames = 0;

    double scale = 1.0;
    double logicalWidth = kDefaultSize.width;
    double logicalHeight = kDefaultSize.height;
    Size physical = kDefaultSize;
    Layout layout;

    float hostValue = kDryWetDefault;

    // The pointer.
    bool pressed = false;       // a press on the control, not yet released
    bool gesture = false;       // beginGesture sent, endGesture not yet
    bool holdStill = false;     // a double-click's press: no dragging
    bool hovered = false;
    bool fine = false;
    bool reanchor = false;      // the layout changed mid-drag: the next move starts over from there
    double anchorX = 0.0;
    double anchorY = 0.0;
    float anchorValue = 0.0f;
    float dragValue = 0.0f;     // shown while pressed
    bool clickValid = false;
    double clickSeconds = 0.0;
    double clickX = 0.0;
    double clickY = 0.0;

    // The meter and its history: a ring of changes of value, oldest first.
    float meterDb = 0.0f;
    std::vector<Sample> ring;
    std::size_t ringStart = 0;
    std::size_t ringCount = 0;
    double latestSeconds = 0.0;

    Picture current;
    Picture drawn;
    bool everDrawn = false;
    bool dirty = true;
    // Samples arrived since the meter's part of the picture was worked out:
    // that is done once, when needsRedraw() or draw() asks, not per sample
    // (hosts may send hundreds a second).
    bool meterStale = false;

    void bringUpToDate() noexcept {
        if (meterStale) {
            meterStale = false;
            refreshMeter();
        }
    }

    const Sample& sample(std::size_t i) const noexcept { return ring[(ringStart + i) % ring.size()]; }

    float shownValue() const noexcept { return pressed ? dragValue : hostValue; }

    void relayout() noexcept {
        layout = makeLayout(physical, scale);
        reanchor = pressed;
        current.size = physical;
        current.scale = scale;
        refreshControl();
        refreshMeter();
    }

    void refreshControl() noexcept {
        const float value = shownValue();
        current.dryWetText = dryWetText(value);
        current.thumbX = layout.travelX0 + static_cast<int>(std::floor(static_cast<double>(value) * layout.travel + 0.5));
        current.hot = hovered;
        current.active = pressed;
        settle();
    }

    void refreshMeter() noexcept {
        meterStale = false;
        current.meterText = meterText(static_cast<double>(meterDb));
        current.meterRow = layout.rowOf(static_cast<double>(meterDb));
        current.cut = meterDb < 0.0f;
        current.waiting = ringCount == 0;
        refreshColumns();
        settle();
    }

    // The graph: column c of n covers the n-th part of kHistorySeconds that
    // holds the times t with floor(t * n / kHistorySeconds) equal to its
    // index, the last column the latest sample's. A column shows the value
    // held at its start (the last sample before it) and every sample within
    // it; before the first sample it is empty.
    void refreshColumns() noexcept {
        const int n = layout.plotX1 - layout.plotX0;
        current.columns.assign(static_cast<std::size_t>(std::max(n, 0)), kEmptyColumn);
        if (ringCount == 0 || n <= 0) {
            return;
        }
        const double perSecond = static_cast<double>(n) / kHistorySeconds;
        const auto columnOf = [perSecond](double seconds) { return static_cast<long long>(std::floor(seconds * perSecond)); };
        const long long last = columnOf(latestSeconds);
        const long long first = last - n + 1;
        std::size_t i = 0;
        bool held = false;
        float heldDb = 0.0f;
        while (i < ringCount && columnOf(sample(i).seconds) < first) {
            held = true;
            heldDb = sample(i).db;
            ++i;
        }
        for (int c = 0; c < n; ++c) {
            const long long index = first + c;
            bool any = held;
            float high = heldDb;
            float low = heldDb;
            float end = heldDb;
            while (i < ringCount && columnOf(sample(i).seconds) == index) {
                const float db = sample(i).db;
                high = any ? std::max(high, db) : db;
                low = any ? std::min(low, db) : db;
                end = db;
                any = true;
                ++i;
            }
            if (any) {
                current.columns[static_cast<std::size_t>(c)] =
                    Column{layout.rowOf(static_cast<double>(high)), layout.rowOf(static_cast<double>(low)),
                           layout.rowOf(static_cast<double>(end))};
                held = true;
                heldDb = end;
            }
        }
    }

    void settle() noexcept { dirty = !everDrawn || !current.sameAs(drawn); }

    void addSample(float db, double seconds) noexcept {
        if (!std::isfinite(seconds)) {
            seconds = latestSeconds;
        }
        // A clock that steps back is taken as standing still.
        if (ringCount != 0 && seconds < latestSeconds) {
            seconds = latestSeconds;
        }
        latestSeconds = seconds;
        const bool unchanged = ringCount != 0 && sample(ringCount - 1).db == db;
        if (!unchanged) {
            if (ringCount == ring.size()) {
                ringStart = (ringStart + 1) % ring.size();
                --ringCount;
            }
            ring[(ringStart + ringCount) % ring.size()] = Sample{seconds, db};
            ++ringCount;
        }
        // Keep the last change at least kHistorySeconds old (it is the value
        // held at the graph's left edge) and everything after it.
        const double keepFrom = latestSeconds - kHistorySeconds - 1.0;
        while (ringCount >= 2 && sample(1).seconds <= keepFrom) {
            ringStart = (ringStart + 1) % ring.size();
            --ringCount;
        }
    }

    bool onControl(double x, double y) const noexcept {
        return x >= layout.controlX0 && x < layout.controlX1 && y >= layout.controlY0 && y < layout.controlY1;
    }

    void send(float value) noexcept {
        value = snapValue(static_cast<double>(value));
        if (value == dragValue && gesture) {
            return;
        }
        if (!gesture) {
            if (value == shownValue()) {
                return;
            }
            listener.beginGesture();
            gesture = true;
        }
        dragValue = value;
        listener.changeValue(value);
    }

    void finishGesture() noexcept {
        if (gesture) {
            gesture = false;
            hostValue = dragValue;
            listener.endGesture();
        }
    }
};

Editor::Editor(const EditorIdentity& identity, EditorListener& listener) : state(nullptr) {
    // Everything the editor keeps is made here, once: nothing it does later
    // allocates (the graph's columns are reserved for the largest size).
    static_assert(kMaxPhysicalWidth > 0);
    auto made = std::make_unique<State>(identity, listener);
    made->ring.resize(kHistoryCapacity);
    made->current.columns.reserve(static_cast<std::size_t>(kMaxPhysicalWidth));
    made->drawn.columns.reserve(static_cast<std::size_t>(kMaxPhysicalWidth));
    made->relayout();
    state = made.release();
}

Editor::~Editor() {
    delete state;
}

void Editor::setScale(double scale) noexcept {
    if (!std::isfinite(scale)) {
        return;
    }
    scale = std::min(std::max(scale, kMinimumScale), kMaximumScale);
    if (scale == state->scale) {
        return;
    }
    state->scale = scale;
    state->physical = constrain(Size{px(state->logicalWidth, scale), px(state->logicalHeight, scale)});
    state->relayout();
}

double Editor::scale() const noexcept {
    return state->scale;
}

void Editor::setSize(Size physical) noexcept {
    const Size size = constrain(physical);
    state->logicalWidth = size.width / state->scale;
    state->logicalHeight = size.height / state->scale;
    if (size.width == state->physical.width && size.height == state->physical.height) {
        return;
    }
    state->physical = size;
    state->relayout();
}

Size Editor::size() const noexcept {
    return state->physical;
}

Size Editor::constrain(Size physical) const noexcept {
    const double s = state->scale;
    const auto limit = [s](int value, int low, int high) {
        const int lowest = static_cast<int>(std::ceil(low * s));
        const int highest = static_cast<int>(std::floor(high * s));
        return std::min(std::max(value, lowest), highest);
    };
    return Size{limit(physical.width, kMinimumSize.width, kMaximumSize.width),
                limit(physical.height, kMinimumSize.height, kMaximumSize.height)};
}

Size Editor::defaultSize() const noexcept {
    return constrain(Size{px(kDefaultSize.width, state->scale), px(kDefaultSize.height, state->scale)});
}

void Editor::setDryWet(float value) noexcept {
    state->hostValue = mendDryWet(value);
    state->refreshControl();
}

void Editor::setMeter(float db, double seconds) noexcept {
    db = shownDb(db);
    state->meterDb = db;
    state->addSample(db, seconds);
    state->meterStale = true;
}

bool Editor::needsRedraw() const noexcept {
    state->bringUpToDate();
    return state->dirty;
}

void Editor::pointerPress(double x, double y, unsigned modifiers, double seconds) noexcept {
    State& s = *state;
    if (s.pressed) {
        return;  // a second button while one is held: the gesture under way goes on
    }
    if (!s.onControl(x, y)) {
        s.clickValid = false;
        return;
    }
    const double near = kDoubleClickDistance * s.scale;
    const bool doubleClick = s.clickValid && seconds - s.clickSeconds >= 0.0 &&
                             seconds - s.clickSeconds <= kDoubleClickSeconds && std::abs(x - s.clickX) <= near &&
                             std::abs(y - s.clickY) <= near;
    s.pressed = true;
    s.dragValue = s.hostValue;
    s.anchorX = x;
    s.anchorY = y;
    s.anchorValue = s.hostValue;
    s.fine = (modifiers & kModifierShift) != 0;
    s.holdStill = false;
    if (doubleClick || (modifiers & kModifierControl) != 0) {
        // To the default, as one gesture of its own; this press drags no more.
        s.clickValid = false;
        s.holdStill = true;
        s.send(kDryWetDefault);
        s.finishGesture();
    } else {
        s.clickValid = true;
        s.clickSeconds = seconds;
        s.clickX = x;
        s.clickY = y;
    }
    s.refreshControl();
}

void Editor::pointerMove(double x, double y, unsigned modifiers) noexcept {
    State& s = *state;
    if (!s.pressed) {
        s.hovered = s.onControl(x, y);
        s.refreshControl();
        return;
    }
    if (s.holdStill) {
        return;
    }
    const bool fine = (modifiers & kModifierShift) != 0;
    if (fine != s.fine || s.reanchor) {
        // Shift pressed or let go mid-drag, or the window resized or
        // rescaled under the pointer: carry on from here, without a jump.
        s.fine = fine;
        s.reanchor = false;
        s.anchorX = x;
        s.anchorY = y;
        s.anchorValue = s.dragValue;
    }
    // Right and up raise the value; the whole travel of the thumb is the
    // full range (a tenth of it with Shift).
    const double moved = (x - s.anchorX) + (s.anchorY - y);
    if (moved == 0.0) {
        // Back where the drag (or its fine part) started: that value, as it was.
        if (s.gesture && s.dragValue != s.anchorValue) {
            s.dragValue = s.anchorValue;
            s.listener.changeValue(s.anchorValue);
        }
    } else {
        const double perPixel = (fine ? kFineFactor : 1.0) / s.layout.travel;
        s.send(static_cast<float>(static_cast<double>(s.anchorValue) + moved * perPixel));
    }
    s.refreshControl();
}

void Editor::pointerRelease(double x, double y, unsigned modifiers) noexcept {
    State& s = *state;
    if (!s.pressed) {
        return;
    }
    if (!s.holdStill) {
        pointerMove(x, y, modifiers);
    }
    if (s.gesture) {
        s.clickValid = false;  // a drag is no first click of a double-click
    }
    s.finishGesture();
    s.pressed = false;
    s.holdStill = false;
    s.hovered = s.onControl(x, y);
    s.refreshControl();
}

Rect Editor::controlArea() const noexcept {
    const Layout& l = state->layout;
    return Rect{l.controlX0, l.controlY0, l.controlX1, l.controlY1};
}

double Editor::dragTravel() const noexcept {
    return state->layout.travel;
}

void Editor::wheel(double x, double y, double notches, unsigned modifiers) noexcept {
    State& s = *state;
    if (s.pressed || !std::isfinite(notches) || notches == 0.0 || !s.onControl(x, y)) {
        return;
    }
    const double step = kWheelStep * ((modifiers & kModifierShift) != 0 ? kFineFactor : 1.0);
    s.dragValue = s.hostValue;
    s.send(static_cast<float>(static_cast<double>(s.hostValue) + notches * step));
    s.finishGesture();
    s.clickValid = false;
    s.refreshControl();
}

void Editor::pointerCancel() noexcept {
    State& s = *state;
    s.finishGesture();
    s.pressed = false;
    s.holdStill = false;
    s.hovered = false;
    s.clickValid = false;
    s.refreshControl();
}

// Drawing.
namespace {

void drawScale(Canvas& canvas, const Layout& l) noexcept {
    // Grid lines and labels for the marks whose labels fit without touching
    // another, the most telling first.
    static constexpr double kMarks[] = {0.0, 96.0, -96.0, 24.0, 48.0, 12.0, 6.0, -24.0, -48.0, -12.0, -6.0};
    int placed[std::size(kMarks)];
    int count = 0;
    const int labelHeight = l.small.ascent();
    for (const double mark : kMarks) {
        const int row = l.rowOf(mark);
        // The label's baseline, centred on its row as far as the plot allows.
        const int baseline = std::min(std::max(row + labelHeight / 2, l.plotY0 + labelHeight), l.plotY1);
        bool fits = true;
        for (int i = 0; i < count; ++i) {
            fits = fits && std::abs(placed[i] - baseline) >= labelHeight + 2 * l.line;
        }
        if (!fits) {
            continue;
        }
        placed[count++] = baseline;
        if (mark != 0.0 && std::abs(mark) != 96.0) {
            canvas.fill(l.plotX0, row, l.plotX1, row + 1, kGrid);
        }
        Label text;
        text.append(mark > 0.0 ? "+" : (mark < 0.0 ? "-" : ""));
        text.appendNumber(static_cast<std::uint32_t>(std::abs(mark)));
        canvas.text(l.small, l.scaleX, baseline, text.view(), kTextFaint);
    }
    canvas.fill(l.plotX0, l.zeroY, l.plotX1, l.zeroY + 1, kGridZero);
}

void drawHistory(Canvas& canvas, const Layout& l, const std::vector<Column>& columns) noexcept {
    const int half = (l.lineWidth - 1) / 2;
    int previous = -1;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Column& column = columns[c];
        const int x = l.plotX0 + static_cast<int>(c);
        if (column.empty()) {
            previous = -1;
            continue;
        }
        const bool cut = column.end > l.zeroY;
        const std::uint32_t colour = cut ? kCut : kBoost;
        // The area between the zero line and where the column ends.
        if (column.end < l.zeroY) {
            canvas.blend(x, column.end, x + 1, l.zeroY, kBoost, kFillAlpha);
        } else if (column.end > l.zeroY) {
            canvas.blend(x, l.zeroY + 1, x + 1, column.end + 1, kCut, kFillAlpha);
        }
        // The curve, joined to the column before.
        int top = column.top;
        int bottom = column.bottom;
        if (previous >= 0) {
            top = std::min(top, previous);
            bottom = std::max(bottom, previous);
        }
        canvas.fill(x, std::max(top - half, l.plotY0), x + 1, std::min(bottom - half + l.lineWidth, l.plotY1), colour);
        previous = column.end;
    }
}

}  // namespace

void Editor::draw(const PixelBuffer& frame) noexcept {
    State& s = *state;
    s.bringUpToDate();
    const Layout& l = s.layout;
    const Picture& p = s.current;
    Canvas canvas(frame, l.width, l.height);

    // The header: which plug-in this is.
    canvas.fill(0, 0, l.width, l.header, kHeader);
    canvas.fill(0, l.header, l.width, l.header + l.line, kDivider);
    canvas.fill(0, l.header + l.line, l.width, l.height, kBackground);
    const int titleBaseline = (l.header - l.title.height()) / 2 + l.title.ascent();
    canvas.text(l.title, l.margin, titleBaseline, s.name.view(), kText);
    const int badgeX0 = l.margin + l.title.width(s.name.view()) + px(10.0, s.scale);
    const int badgePad = px(5.0, s.scale);
    const int badgeX1 = badgeX0 + l.small.width(s.badge.view()) + 2 * badgePad;
    const int badgeHeight = l.small.height() + px(4.0, s.scale);
    const int badgeY0 = (l.header - badgeHeight) / 2;
    canvas.roundRect(badgeX0, badgeY0, badgeX1, badgeY0 + badgeHeight, px(3.0, s.scale),
                     s.latencyFrames != 0 ? mix(kBadge, kAccent, 40) : kBadge);
    canvas.text(l.small, badgeX0 + badgePad, badgeY0 + (badgeHeight - l.small.height()) / 2 + l.small.ascent(),
                s.badge.view(), s.latencyFrames != 0 ? kAccentLight : kTextDim);
    const int vendorX = l.width - l.margin - l.small.width(s.vendor.view());
    if (vendorX >= badgeX1 + px(12.0, s.scale)) {
        canvas.text(l.small, vendorX, (l.header - l.small.height()) / 2 + l.small.ascent(), s.vendor.view(),
                    kTextFaint);
    }

    // The gain: its label, its reading, the graph and the bar.
    canvas.text(l.small, l.margin, l.gainBaseline, "GAIN", kTextDim);
    const std::string_view reading = displayView(p.meterText);
    const std::string_view unit = " dB";
    const int unitX = l.width - l.margin - l.small.width(unit);
    canvas.text(l.small, unitX, l.gainBaseline, unit, kTextDim);
    canvas.text(l.value, unitX - l.value.width(reading), l.gainBaseline, reading, p.cut ? kCut : kText);

    canvas.roundRect(l.panelX0, l.panelY0, l.panelX1, l.panelY1, px(4.0, s.scale), kDivider);
    canvas.roundRect(l.panelX0 + l.line, l.panelY0 + l.line, l.panelX1 - l.line, l.panelY1 - l.line,
                     px(3.0, s.scale), kPanel);
    drawScale(canvas, l);
    drawHistory(canvas, l, p.columns);
    if (p.waiting) {
        // Before the first reading (a host that has not processed yet).
        const std::string_view hint = "waiting for audio";
        const int hintX = (l.plotX0 + l.plotX1 - l.small.width(hint)) / 2;
        const int hintBaseline = l.plotY0 + (l.zeroY - l.plotY0 + l.small.ascent()) / 2;
        if (hintX > l.plotX0) {
            canvas.text(l.small, hintX, hintBaseline, hint, kTextFaint);
        }
    }

    const int barRadius = px(2.0, s.scale);
    canvas.roundRect(l.barX0, l.plotY0, l.barX1, l.plotY1, barRadius, kPanel);
    if (p.meterRow < l.zeroY) {
        canvas.roundRect(l.barX0, p.meterRow, l.barX1, l.zeroY + 1, barRadius, kBoost);
    } else if (p.meterRow > l.zeroY) {
        canvas.roundRect(l.barX0, l.zeroY, l.barX1, p.meterRow + 1, barRadius, kCut);
    }
    canvas.fill(l.barX0 - l.line, l.zeroY, l.barX1 + l.line, l.zeroY + 1, kTextDim);

    // Dry/Wet.
    const std::string_view value = displayView(p.dryWetText);
    canvas.text(l.small, l.margin, l.dryWetBaseline, "DRY/WET", kTextDim);
    canvas.text(l.value, l.width - l.margin - l.value.width(value), l.dryWetBaseline, value,
                p.active ? kAccentLight : kText);
    const int trackRadius = (l.trackY1 - l.trackY0) / 2;
    canvas.roundRect(l.trackX0, l.trackY0, l.trackX1, l.trackY1, trackRadius, kTrack);
    canvas.roundRect(l.trackX0, l.trackY0, std::max(p.thumbX, l.trackX0 + 2 * trackRadius), l.trackY1, trackRadius,
                     p.thumbX > l.travelX0 ? kAccent : kTrack);
    const int thumbX0 = p.thumbX - l.thumbWidth / 2;
    const int thumbY0 = l.trackCentre - l.thumbHeight / 2;
    const std::uint32_t thumb = p.active ? kAccentLight : (p.hot ? 0xffffff : kThumb);
    canvas.roundRect(thumbX0, thumbY0, thumbX0 + l.thumbWidth, thumbY0 + l.thumbHeight, px(3.0, s.scale), thumb);
    const int notch = px(5.0, s.scale);
    canvas.fill(p.thumbX - l.line / 2, l.trackCentre - notch, p.thumbX - l.line / 2 + l.line, l.trackCentre + notch,
                kThumbNotch);

    s.drawn.size = p.size;
    s.drawn.scale = p.scale;
    s.drawn.dryWetText = p.dryWetText;
    s.drawn.thumbX = p.thumbX;
    s.drawn.hot = p.hot;
    s.drawn.active = p.active;
    s.drawn.meterText = p.meterText;
    s.drawn.meterRow = p.meterRow;
    s.drawn.cut = p.cut;
    s.drawn.waiting = p.waiting;
    s.drawn.columns.assign(p.columns.begin(), p.columns.end());
    s.everDrawn = true;
    s.dirty = false;
}

}  // namespace brimtone::ui
