#include "clap/clap_editor.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace brimtone::clapui {
namespace {

constexpr clap::Id kDryWetId = static_cast<clap::Id>(kParamDryWet);
// The editor's timer: about 60 redraws a second where the host allows it.
constexpr std::uint32_t kTimerMilliseconds = 16;

template <typename Extension>
const Extension* hostExtension(const clap::Host* host, const char* id) noexcept {
    if (host == nullptr || host->getExtension == nullptr) {
        return nullptr;
    }
    return static_cast<const Extension*>(host->getExtension(host, id));
}

bool pushEvent(const clap::OutputEvents* out, const clap::EventHeader& header) noexcept {
    return out != nullptr && out->tryPush != nullptr && out->tryPush(out, &header);
}

void pushGesture(const clap::OutputEvents* out, bool begin) noexcept {
    clap::ParamGestureEvent event{};
    event.header.size = sizeof event;
    event.header.time = 0;
    event.header.spaceId = clap::kCoreEventSpace;
    event.header.type = begin ? clap::kEventParamGestureBegin : clap::kEventParamGestureEnd;
    event.header.flags = clap::kEventIsLive;
    event.paramId = kDryWetId;
    pushEvent(out, event.header);
}

void pushValue(const clap::OutputEvents* out, double value) noexcept {
    clap::ParamValueEvent event{};
    event.header.size = sizeof event;
    event.header.time = 0;
    event.header.spaceId = clap::kCoreEventSpace;
    event.header.type = clap::kEventParamValue;
    event.header.flags = clap::kEventIsLive;
    event.paramId = kDryWetId;
    event.cookie = nullptr;
    event.noteId = -1;
    event.portIndex = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    pushEvent(out, event.header);
}

}  // namespace

// ------------------------------------------------------------------ the queue

void drainEdits(EditorChannel& channel, PluginCore& core, const clap::OutputEvents* out) noexcept {
    Edit edit;
    std::uint32_t applied = 0;
    while (channel.edits.pop(edit)) {
        switch (edit.kind) {
            case Edit::kBegin:
                pushGesture(out, true);
                break;
            case Edit::kValue:
                core.setDryWet(edit.value);
                pushValue(out, static_cast<double>(core.dryWet()));
                ++applied;
                break;
            case Edit::kEnd:
                pushGesture(out, false);
                break;
        }
    }
    if (applied != 0) {
        channel.valuesApplied.store(channel.valuesApplied.load(std::memory_order_relaxed) + applied,
                                    std::memory_order_release);
    }
}

// ------------------------------------------------------------------ availability

const char* platformApi() noexcept {
    switch (ui::windowSystem()) {
        case ui::WindowSystem::kX11:
            return clap::kWindowApiX11;
        case ui::WindowSystem::kWin32:
            return clap::kWindowApiWin32;
        case ui::WindowSystem::kNone:
            break;
    }
    return nullptr;
}

bool guiAvailable(bool openLibrary) noexcept {
    if (platformApi() == nullptr) {
        return false;
    }
    if (openLibrary && !ui::EditorView::available()) {
        return false;
    }
    if (!openLibrary && ui::windowSystem() == ui::WindowSystem::kX11) {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') {
            return false;
        }
    }
    return true;
}

bool guiPossible(const clap::Host* host, bool openLibrary) noexcept {
    if (!guiAvailable(openLibrary)) {
        return false;
    }
    if (ui::windowSystem() == ui::WindowSystem::kX11) {
        const auto* timers = hostExtension<clap::HostTimerSupport>(host, clap::kExtTimerSupport);
        return timers != nullptr && timers->registerTimer != nullptr && timers->unregisterTimer != nullptr;
    }
    return true;
}

// ------------------------------------------------------------------ the editor

ClapEditor::ClapEditor(const clap::Host* clapHost, PluginCore& pluginCore, EditorChannel& editorChannel,
                       const std::atomic<bool>& isProcessing) noexcept
    : host(clapHost), core(pluginCore), channel(editorChannel), processing(isProcessing) {
    timers = hostExtension<clap::HostTimerSupport>(host, clap::kExtTimerSupport);
    if (timers != nullptr && (timers->registerTimer == nullptr || timers->unregisterTimer == nullptr)) {
        timers = nullptr;
    }
    descriptors = hostExtension<clap::HostPosixFdSupport>(host, clap::kExtPosixFdSupport);
    if (descriptors != nullptr && (descriptors->registerFd == nullptr || descriptors->unregisterFd == nullptr)) {
        descriptors = nullptr;
    }
    hostParams = hostExtension<clap::HostParams>(host, clap::kExtParams);
    hostGui = hostExtension<clap::HostGui>(host, clap::kExtGui);
    reportsAtOpen = channel.meterReports.load(std::memory_order_acquire);
}

std::unique_ptr<ClapEditor> ClapEditor::create(const clap::Host* host, PluginCore& core, EditorChannel& channel,
                                               const std::atomic<bool>& processing) noexcept {
    std::unique_ptr<ClapEditor> editor(new (std::nothrow) ClapEditor(host, core, channel, processing));
    if (editor == nullptr) {
        return nullptr;
    }
    editor->view = ui::EditorView::create(ui::editorIdentity(core.identity()), *editor);
    if (editor->view == nullptr) {
        return nullptr;
    }
    return editor;
}

ClapEditor::~ClapEditor() {
    stopTimer();
    if (fdRegistered) {
        descriptors->unregisterFd(host, fd);
        fdRegistered = false;
    }
    // A gesture under way ends with the view; what the queue cannot take
    // now is lost with the editor (the last value is in the core's hands
    // once drained).
    view.reset();
    retryBacklog();
}

bool ClapEditor::setScale(double scale) noexcept {
    if (!(scale > 0.0)) {
        return false;
    }
    const ui::Size before = view->size();
    view->setScale(scale);
    const ui::Size after = view->size();
    if (view->attached() && (after.width != before.width || after.height != before.height)) {
        // The host is asked for the new size; the window takes it once the
        // host accepts (it need not call set_size then), else the editor
        // fits the old one.
        const bool accepted = hostGui != nullptr && hostGui->requestResize != nullptr &&
                              hostGui->requestResize(host, static_cast<std::uint32_t>(after.width),
                                                     static_cast<std::uint32_t>(after.height));
        view->setSize(accepted ? after : before);
    }
    return true;
}

bool ClapEditor::setSize(ui::Size s) noexcept {
    const ui::Size taken = view->setSize(s);
    return taken.width == s.width && taken.height == s.height;
}

bool ClapEditor::setParent(const clap::Window& window) noexcept {
    if (window.api == nullptr || platformApi() == nullptr || std::string_view(window.api) != platformApi()) {
        return false;
    }
    const std::uintptr_t handle = ui::windowSystem() == ui::WindowSystem::kX11
                                      ? static_cast<std::uintptr_t>(window.x11)
                                      : reinterpret_cast<std::uintptr_t>(window.win32);
    if (!view->attach(ui::NativeParent{handle})) {
        return false;
    }
    if (descriptors != nullptr && !fdRegistered) {
        fd = view->eventDescriptor();
        fdRegistered = fd >= 0 && descriptors->registerFd(host, fd, clap::kPosixFdRead | clap::kPosixFdError);
    }
    startTimer();
    return true;
}

bool ClapEditor::show() noexcept {
    view->setVisible(true);
    startTimer();
    return view->attached();
}

bool ClapEditor::hide() noexcept {
    view->setVisible(false);
    stopTimer();
    return true;
}

void ClapEditor::startTimer() noexcept {
    if (timers == nullptr || timerRegistered || !view->attached()) {
        return;
    }
    clap::Id id = 0;
    if (timers->registerTimer(host, kTimerMilliseconds, &id)) {
        timerRegistered = true;
        timerId = id;
    }
}

void ClapEditor::stopTimer() noexcept {
    if (timerRegistered) {
        timers->unregisterTimer(host, timerId);
        timerRegistered = false;
    }
}

void ClapEditor::onTimer(clap::Id id) noexcept {
    if (!timerRegistered || id != timerId) {
        return;  // someone else's timer, or one this editor let go
    }
    retryBacklog();
    // Edits queued while the host processed, which stopped before it took
    // them: the host is asked to flush them.
    if (!backlog.empty() || !channel.edits.empty()) {
        requestFlushIfIdle();
    }
    if (view->broken() && fdRegistered) {
        // The X server went away: its descriptor would stay readable for
        // ever, so the host stops watching it.
        descriptors->unregisterFd(host, fd);
        fdRegistered = false;
    }
    view->tick();
}

void ClapEditor::onFd(int readyFd) noexcept {
    if (fdRegistered && readyFd == fd) {
        view->handleEvents();
    }
}

// ------------------------------------------------------------------ what the view asks

float ClapEditor::dryWet() {
    // Until the processor has the editor's last value, that value is shown.
    const bool pending = !backlog.empty() ||
                         channel.valuesApplied.load(std::memory_order_acquire) != channel.valuesQueued;
    return pending ? channel.lastValue : core.dryWet();
}

// From the processor's first report after the editor opened on, the latest
// reading on every tick, so that a steady one scrolls on as a flat line, as
// in the LV2 UI (ui/editor.h).
bool ClapEditor::takeMeter(float& db) {
    if (!meterReported) {
        if (channel.meterReports.load(std::memory_order_acquire) == reportsAtOpen) {
            return false;
        }
        meterReported = true;
    }
    db = core.gainMeterBoth();
    return true;
}

void ClapEditor::beginGesture() {
    send(Edit{Edit::kBegin, 0.0f});
}

void ClapEditor::changeValue(float value) {
    channel.lastValue = mendDryWet(value);
    send(Edit{Edit::kValue, channel.lastValue});
}

void ClapEditor::endGesture() {
    send(Edit{Edit::kEnd, 0.0f});
}

bool ClapEditor::enqueue(const Edit& edit) noexcept {
    if (!channel.edits.push(edit)) {
        return false;
    }
    if (edit.kind == Edit::kValue) {
        ++channel.valuesQueued;
    }
    return true;
}

void ClapEditor::send(const Edit& edit) noexcept {
    retryBacklog();
    if (!backlog.empty() || !enqueue(edit)) {
        // The queue is full: edits wait here (a value replacing the value
        // just before it) until the next timer tick.
        try {
            if (edit.kind == Edit::kValue && !backlog.empty() && backlog.back().kind == Edit::kValue) {
                backlog.back() = edit;
            } else {
                backlog.push_back(edit);
            }
        } catch (const std::bad_alloc&) {
        }
    }
    requestFlushIfIdle();
}

// Not processing: the host is asked to call params.flush, which drains.
void ClapEditor::requestFlushIfIdle() noexcept {
    if (!processing.load(std::memory_order_acquire) && hostParams != nullptr && hostParams->requestFlush != nullptr) {
        hostParams->requestFlush(host);
    }
}

void ClapEditor::retryBacklog() noexcept {
    while (!backlog.empty() && enqueue(backlog.front())) {
        backlog.pop_front();
    }
}

}  // namespace brimtone::clapui
