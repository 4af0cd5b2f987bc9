// Brimtone's editor: what it shows, its layout, its drawing and its pointer
// input, knowing no plug-in format and no windowing system. A platform layer
// (ui/x11, ui/win32) gives it a window, a pixel buffer, the pointer and a
// clock; a format adapter gives it the plug-in's values and takes its edits.
//
// Everything here runs on the host's UI thread. The editor is a pure function
// of its state, its size and the times it is given: the same calls draw the
// same pixels on every machine, so tests compare them exactly.
#pragma once

#include <cstdint>
#include <string_view>

namespace brimtone {
struct PluginIdentity;
}

namespace brimtone::ui {

// One frame: 32-bit words 0x00RRGGBB, row by row from the top, `stride`
// words from one row to the next. This is both X11's TrueColor layout and a
// 32-bit Windows DIB's, so one buffer serves both platforms.
struct PixelBuffer {
    std::uint32_t* pixels;
    int width;
    int height;
    int stride;
};

struct Size {
    int width;
    int height;
};

// x0 <= x < x1, y0 <= y < y1, in physical pixels.
struct Rect {
    int x0;
    int y0;
    int x1;
    int y1;
};

// Who the editor belongs to: the plug-in's name and, for a plug-in that
// renders in fixed blocks, its latency in frames (0 otherwise).
struct EditorIdentity {
    std::string_view name;
    std::uint32_t latencyFrames;
};
EditorIdentity editorIdentity(const PluginIdentity& plugin) noexcept;

// Modifier keys held during a pointer event.
enum Modifier : unsigned {
    kModifierNone = 0,
    kModifierShift = 1u << 0,    // fine mode while dragging or turning the wheel
    kModifierControl = 1u << 1,
    kModifierAlt = 1u << 2,
};

// Where the editor's edits of "Dry/Wet" go. A drag, a double-click or a
// wheel turn is one gesture: beginGesture, one or more changeValue calls
// (values 0..1), endGesture. The editor never nests gestures.
class EditorListener {
public:
    virtual void beginGesture() = 0;
    virtual void changeValue(float dryWet) = 0;
    virtual void endGesture() = 0;

protected:
    ~EditorListener() = default;
};

class Editor {
public:
    // Sizes in logical units (physical pixels at a content scale of 1).
    static constexpr Size kDefaultSize{360, 200};
    static constexpr Size kMinimumSize{300, 170};
    static constexpr Size kMaximumSize{4 * kDefaultSize.width, 4 * kDefaultSize.height};
    static constexpr double kMinimumScale = 1.0;
    static constexpr double kMaximumScale = 4.0;
    // How much gain history the graph holds.
    static constexpr double kHistorySeconds = 5.0;

    // Makes everything the editor keeps, once (nothing it does later
    // allocates); throws std::bad_alloc when the memory cannot be had.
    Editor(const EditorIdentity& identity, EditorListener& listener);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // The content scale (1 at 96 dpi), clamped to kMinimumScale..kMaximumScale;
    // keeps the logical size, so the physical size changes with it.
    void setScale(double scale) noexcept;
    double scale() const noexcept;
    // The size in physical pixels, after constrain().
    void setSize(Size physical) noexcept;
    Size size() const noexcept;
    // The nearest size the editor accepts at the current scale: the logical
    // minimum..maximum, in physical pixels.
    Size constrain(Size physical) const noexcept;
    // kDefaultSize at the current scale.
    Size defaultSize() const noexcept;

    // "Dry/Wet" as the host has it (0..1; other values are shown mended).
    // While the user drags, the dragged value is shown.
    void setDryWet(float value) noexcept;
    // The gain meter's value in dB (the core's reading for both channels),
    // received at `seconds` on the caller's clock: shown as the bar and its
    // text (meterText: clamped to kMeterFloorDb..kMeterCeilingDb, NaN as the
    // floor), and added to the history. The bar and the graph show the
    // reading as its text reads (to a tenth of a dB), so two readings with
    // one text draw the same pixels. A time before the latest (a clock
    // stepping back) or not a number counts as the latest.
    //
    // The history graph is a pure function of the samples and their times:
    // its right edge is the latest sample's time, its width kHistorySeconds;
    // each of its n pixel columns holds the times t with
    // floor(t * n / kHistorySeconds) equal to its index and shows the range
    // of the value held at its start and of the samples within it. Time
    // before the first sample is empty. So a meter held at one value for at
    // least kHistorySeconds draws one flat line, whatever the rate and times
    // it arrived at (renderHeldMeter in ui/editor_render.h draws that).
    // The graph moves on only as readings arrive: where a host sends the
    // meter only when it changes (an LV2 port's notifications), call this
    // with the last value on each timer tick, so that a steady reading
    // scrolls on as a flat line.
    void setMeter(float db, double seconds) noexcept;

    // Whether anything shown has changed since the last draw(): the same
    // values again, or a sample that leaves the picture's pixels as they
    // are, make no redraw.
    bool needsRedraw() const noexcept;
    // Draws the whole editor into `frame`, which must be size() large.
    void draw(const PixelBuffer& frame) noexcept;

    // Pointer input (the primary button) in physical pixels of the editor's
    // window; `seconds` on the caller's clock (double-clicks are told apart
    // by it). The rules:
    // - A press on the Dry/Wet control (controlArea(): its label, its value
    //   and its slider) takes it; the value does not jump to the pointer.
    //   Dragging right or up raises it, left or down lowers it, both axes
    //   added: dragTravel() pixels cover the whole range (the thumb's travel
    //   along the slider), with Shift ten times as many (a tenth as fast;
    //   Shift pressed or let go mid-drag carries on from there, no jump).
    //   The drag goes on beyond the control and the window until the
    //   release; the platform keeps the pointer meanwhile (X11's implicit
    //   grab, Win32's SetCapture).
    // - The gesture begins with the first change of value, so a click
    //   without movement sends nothing; one changeValue per change (values
    //   clamped to 0..1, on the grid of 1/10000, as the float the plug-in's
    //   display text shows as that decimal); endGesture at the release.
    // - A second press on the control within 0.4 s of the first and within
    //   4 logical units of it, or a press with Control, sets the default
    //   (kDryWetDefault) as one gesture; that press drags no more. A press
    //   that dragged is no first click of a double-click.
    // - The wheel over the control: one notch is 0.05, with Shift 0.005
    //   (fractions of a notch in proportion), each event one gesture of one
    //   value; ignored during a drag.
    // - A press while a button is held, and presses elsewhere, change nothing.
    // - Moving without a button over the control lights its thumb.
    void pointerPress(double x, double y, unsigned modifiers, double seconds) noexcept;
    void pointerMove(double x, double y, unsigned modifiers) noexcept;
    void pointerRelease(double x, double y, unsigned modifiers) noexcept;
    // Where the Dry/Wet control takes the pointer, and how many physical
    // pixels of drag cover its whole range, at the current size and scale
    // (for a platform's cursor, and for tests).
    Rect controlArea() const noexcept;
    double dragTravel() const noexcept;

    // Wheel notches: positive away from the user (raises the value).
    void wheel(double x, double y, double notches, unsigned modifiers) noexcept;
    // The window lost the pointer (a grab broken, the window hidden, the
    // editor closing), or the pointer left the window with no button held:
    // a gesture under way ends here (endGesture), and the thumb is no
    // longer lit. A platform that keeps the pointer during a drag does not
    // call it when the pointer merely crosses the window's edge.
    void pointerCancel() noexcept;

private:
    struct State;
    State* state;
};

}  // namespace brimtone::ui
