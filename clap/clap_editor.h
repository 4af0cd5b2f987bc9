// Brimtone's CLAP editor (clap.gui, embedded only) and the way its edits
// reach the processor and the host: a fixed-size single-producer,
// single-consumer queue from the UI thread, drained by the audio thread in
// process or by params.flush into gesture-begin, value and gesture-end
// output events, each value applied to the core as it is drained.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "clap/interface/clap_abi.h"
#include "core/plugin_core.h"
#include "core/spsc_ring.h"
#include "ui/editor_view.h"

namespace brimtone::clapui {

namespace clap = brimtone::clap;

// One edit of Dry/Wet on its way from the editor.
struct Edit {
    enum Kind : std::uint8_t { kBegin, kValue, kEnd };
    Kind kind = kValue;
    float value = 0.0f;
};

// The queue: one producer (the UI thread), one consumer (whichever thread
// processes or flushes: the host never runs both at once). No lock, no
// allocation; a full queue refuses an edit, which its producer keeps.
using EditQueue = SpscRing<Edit, 256>;

// What an instance keeps for its editor, from creation to destruction,
// whether an editor is open or not.
struct EditorChannel {
    EditQueue edits;
    // Values drained so far (written by the consumer): the editor shows its
    // own last value until the processor has it.
    std::atomic<std::uint32_t> valuesApplied{0};
    // Values put into the queue, and the editor's last value (UI thread).
    std::uint32_t valuesQueued = 0;
    float lastValue = 0.0f;
    // Processing calls that reported the meter (written by the audio
    // thread): the editor reads a new value when this moves.
    std::atomic<std::uint32_t> meterReports{0};
};

// Drains the editor's edits: applies each value to the core and reports
// each edit to the host as an output event at frame 0 (a host with a full
// list misses the event; the core has the value). Audio thread, or the
// main thread in params.flush; no lock, no allocation.
void drainEdits(EditorChannel& channel, PluginCore& core, const clap::OutputEvents* out) noexcept;

// Whether this plug-in has an editor to offer here: the platform has a
// window system for it and a display is named; with `openLibrary` also that
// the window system's library loads (libxcb, opened then for the first
// time). Answered for clap.gui (without the library) and is_api_supported
// (with it), so that a host's plug-in scanner, which may lend nothing
// (Qtractor's qtractor_plugin_scan offers no clap.timer-support), records
// the editor.
bool guiAvailable(bool openLibrary) noexcept;

// Whether this host can show the editor: guiAvailable(openLibrary), and on
// X11 the host lends its timer (clap.timer-support), which the editor needs
// to read the meter and redraw. Answered by create: without it no editor
// opens.
bool guiPossible(const clap::Host* host, bool openLibrary) noexcept;

// The window API this build embeds into ("x11", "win32"), or null.
const char* platformApi() noexcept;

// An open editor: the view and the host's timer and descriptor it uses.
class ClapEditor final : private ui::EditorConnection {
public:
    // Null when the view cannot be made (no window system, no display).
    static std::unique_ptr<ClapEditor> create(const clap::Host* host, PluginCore& core, EditorChannel& channel,
                                              const std::atomic<bool>& processing) noexcept;
    ~ClapEditor();
    ClapEditor(const ClapEditor&) = delete;
    ClapEditor& operator=(const ClapEditor&) = delete;

    bool setScale(double scale) noexcept;
    ui::Size size() const noexcept { return view->size(); }
    ui::Size constrain(ui::Size s) const noexcept { return view->constrain(s); }
    bool setSize(ui::Size s) noexcept;
    bool setParent(const clap::Window& window) noexcept;
    bool show() noexcept;
    bool hide() noexcept;
    void onTimer(clap::Id timerId) noexcept;
    void onFd(int fd) noexcept;

private:
    ClapEditor(const clap::Host* host, PluginCore& core, EditorChannel& channel,
               const std::atomic<bool>& processing) noexcept;

    // ui::EditorConnection
    float dryWet() override;
    bool takeMeter(float& db) override;
    void beginGesture() override;
    void changeValue(float value) override;
    void endGesture() override;

    void send(const Edit& edit) noexcept;
    bool enqueue(const Edit& edit) noexcept;
    // Moves what the queue refused into it, as far as it takes it.
    void retryBacklog() noexcept;
    // Asks the host for params.flush unless it is processing (which drains).
    void requestFlushIfIdle() noexcept;
    void startTimer() noexcept;
    void stopTimer() noexcept;

    const clap::Host* host;
    PluginCore& core;
    EditorChannel& channel;
    const std::atomic<bool>& processing;
    const clap::HostTimerSupport* timers = nullptr;
    const clap::HostPosixFdSupport* descriptors = nullptr;
    const clap::HostParams* hostParams = nullptr;
    const clap::HostGui* hostGui = nullptr;
    std::unique_ptr<ui::EditorView> view;

    // Timer ids may be 0 (Qtractor's are): whether one is registered is
    // kept apart.
    bool timerRegistered = false;
    clap::Id timerId = 0;
    bool fdRegistered = false;
    int fd = -1;

    // Edits the full queue refused, oldest first.
    std::deque<Edit> backlog;
    std::uint32_t reportsAtOpen = 0;
    bool meterReported = false;
};

}  // namespace brimtone::clapui
