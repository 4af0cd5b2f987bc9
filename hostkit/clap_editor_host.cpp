/*
 * Lends a plug-in's editor the host services it calls for, and drives that editor from opening to
 * closing. Callbacks in the host record find their EditorServices through hostData and turn each
 * timer or descriptor registration into a run loop handle, kept in a map so that it can be
 * cancelled. attach has to name a plug-in and a loop before registrations succeed, and a later
 * attach cancels those made under the previous one. Events the editor sends out are copied into a
 * fixed array by EditCapture. Editor::open walks clap.gui through one of three call orders, and
 * the object it returns hides and destroys the gui at its end.
 */
#include "hostkit/clap_editor_host.h"

#include <cstring>
#include <string_view>

namespace brimtone::hostkit::claphost {

// ---------------------------------------------------------------------------
// The host record and its extensions

EditorServices::EditorServices(const char* name, const char* version, Offer o) : offer(o) {
    // The record keeps the name and version pointers, so both strings must outlive this object.
    // The three empty callbacks drop the plug-in's requests to restart, to process and to be
    // called back.
    record = clap::Host{clap::kAbiVersion,
                        this,
                        name,
                        "marrowlynx",
                        "",
                        version,
                        &EditorServices::extension,
                        [](const clap::Host*) {},
                        [](const clap::Host*) {},
                        [](const clap::Host*) {}};
    timerSupport.registerTimer = [](const clap::Host* h, std::uint32_t period, clap::Id* id) {
        return of(h).registerTimer(period, id);
    };
    timerSupport.unregisterTimer = [](const clap::Host* h, clap::Id id) { return of(h).unregisterTimer(id); };
    fdSupport.registerFd = [](const clap::Host* h, int fd, std::uint32_t) { return of(h).registerFd(fd); };
    // The flags are not applied, since descriptors are watched for reading whatever was asked. The
    // answer just tells whether fd is registered.
    fdSupport.modifyFd = [](const clap::Host* h, int fd, std::uint32_t) { return of(h).fdHandles.count(fd) != 0; };
    fdSupport.unregisterFd = [](const clap::Host* h, int fd) { return of(h).unregisterFd(fd); };
    gui.resizeHintsChanged = [](const clap::Host*) {};
    gui.requestResize = [](const clap::Host* h, std::uint32_t width, std::uint32_t height) {
        EditorServices& s = of(h);
        // Counted before the callback is consulted, so a request that is refused, or that nobody
        // listens for, still shows in resizeRequests.
        ++s.resizeRequests;
        return s.onRequestResize ? s.onRequestResize(width, height) : false;
    };
    gui.requestShow = [](const clap::Host*) { return false; };
    gui.requestHide = [](const clap::Host*) { return false; };
    gui.closed = [](const clap::Host*, bool) {};
    params.rescan = [](const clap::Host*, std::uint32_t) {};
    params.clear = [](const clap::Host*, clap::Id, std::uint32_t) {};
    // The flag is atomic because a flush may be requested off the main thread. Several requests
    // between two calls of takeFlushRequest count as one.
    params.requestFlush = [](const clap::Host* h) { of(h).flushRequested.store(true); };
}

// Cancels the loop's callbacks, which hold pointers to this object and the plug-in. An attached
// loop must therefore still exist here.
EditorServices::~EditorServices() { attach(nullptr, nullptr); }

EditorServices& EditorServices::of(const clap::Host* host) { return *static_cast<EditorServices*>(host->hostData); }

// An extension left out of the offer answers null, just as an unknown id does. The pointers handed
// out refer to members, so they are good for as long as this object lives.
const void* EditorServices::extension(const clap::Host* host, const char* id) {
    if (host == nullptr || id == nullptr) {
        return nullptr;
    }
    EditorServices& s = of(host);
    const std::string_view name(id);
    if (name == clap::kExtTimerSupport && s.offer.timers) return &s.timerSupport;
    if (name == clap::kExtPosixFdSupport && s.offer.descriptors) return &s.fdSupport;
    if (name == clap::kExtGui && s.offer.gui) return &s.gui;
    if (name == clap::kExtParams && s.offer.params) return &s.params;
    return nullptr;
}

// Handles belong to the loop that gave them, so they are cancelled there before the members
// change. Registrations do not carry over, even when the same plug-in is attached again.
void EditorServices::attach(const clap::Plugin* p, RunLoop* l) {
    if (loop != nullptr) {
        for (const auto& [id, handle] : timerHandles) loop->cancel(handle);
        for (const auto& [fd, handle] : fdHandles) loop->cancel(handle);
        if (strayHandle != 0) loop->cancel(strayHandle);
    }
    timerHandles.clear();
    fdHandles.clear();
    strayHandle = 0;
    plugin = p;
    loop = l;
    // strayTimerCalls must be above 0 before attach for this timer to exist. Later changes to the
    // number take effect at the next round, as the callback reads it afresh.
    if (loop != nullptr && plugin != nullptr && strayTimerCalls > 0) {
        strayHandle = loop->every(5, [this] {
            const auto* ext = static_cast<const clap::PluginTimerSupport*>(
                plugin->getExtension(plugin, clap::kExtTimerSupport));
            for (int i = 0; ext != nullptr && i < strayTimerCalls; ++i) {
                // Real ids count up from 0, far below 0x7000. With strayTimerCalls at 3 the
                // plug-in gets 0x7000, 0x7001 and 0x7002.
                ext->onTimer(plugin, 0x7000 + static_cast<clap::Id>(i));
            }
        });
    }
}

bool EditorServices::registerTimer(std::uint32_t periodMs, clap::Id* id) {
    if (loop == nullptr || plugin == nullptr || id == nullptr) {
        return false;
    }
    const auto* ext =
        static_cast<const clap::PluginTimerSupport*>(plugin->getExtension(plugin, clap::kExtTimerSupport));
    if (ext == nullptr || ext->onTimer == nullptr) {
        return false;
    }
    // attach does not reset nextTimer, so an id from an earlier attachment is not given out again.
    const clap::Id timer = nextTimer++;
    const clap::Plugin* p = plugin;
    // A period of 0 is raised to 1 ms. The callback holds its own copies of the plug-in, extension
    // and id, and cancelling the handle is what ends its use of them.
    timerHandles[timer] = loop->every(periodMs > 0 ? periodMs : 1, [p, ext, timer] { ext->onTimer(p, timer); });
    *id = timer;
    return true;
}

bool EditorServices::unregisterTimer(clap::Id id) {
    const auto it = timerHandles.find(id);
    if (it == timerHandles.end()) {
        return false;
    }
    // loop needs no null check: registering requires a loop, and attach empties the map whenever
    // it replaces it.
    loop->cancel(it->second);
    timerHandles.erase(it);
    return true;
}

bool EditorServices::registerFd(int fd) {
    // A second registration of the same fd is refused. It would overwrite the stored handle and
    // leave the first watch with nothing to cancel it by.
    if (loop == nullptr || plugin == nullptr || fdHandles.count(fd) != 0) {
        return false;
    }
    const auto* ext =
        static_cast<const clap::PluginPosixFdSupport*>(plugin->getExtension(plugin, clap::kExtPosixFdSupport));
    if (ext == nullptr || ext->onFd == nullptr) {
        return false;
    }
    const clap::Plugin* p = plugin;
    const RunLoop::Handle handle = loop->watch(fd, [p, ext, fd] { ext->onFd(p, fd, clap::kPosixFdRead); });
    // A handle of 0 means the loop did not take the descriptor. It is not stored, so descriptors()
    // counts working watches.
    if (handle == 0) {
        return false;
    }
    fdHandles[fd] = handle;
    return true;
}

bool EditorServices::unregisterFd(int fd) {
    const auto it = fdHandles.find(fd);
    if (it == fdHandles.end()) {
        return false;
    }
    loop->cancel(it->second);
    fdHandles.erase(it);
    return true;
}

// ---------------------------------------------------------------------------
// The capture of the editor's events

EditCapture::EditCapture() {
    list.context = this;
    list.tryPush = [](const clap::OutputEvents* l, const clap::EventHeader* e) {
        auto* self = static_cast<EditCapture*>(l->context);
        // Answering true tells the plug-in the event was taken, even though nothing is kept of it.
        if (e == nullptr || e->spaceId != clap::kCoreEventSpace) {
            return true;
        }
        Event event{e->type, 0, 0.0};
        // The size in the header is checked before the cast, so that a record too short for its
        // type is dropped instead of read past its end.
        if (e->type == clap::kEventParamValue && e->size >= sizeof(clap::ParamValueEvent)) {
            const auto* v = reinterpret_cast<const clap::ParamValueEvent*>(e);
            event.paramId = v->paramId;
            event.value = v->value;
        } else if ((e->type == clap::kEventParamGestureBegin || e->type == clap::kEventParamGestureEnd) &&
                   e->size >= sizeof(clap::ParamGestureEvent)) {
            event.paramId = reinterpret_cast<const clap::ParamGestureEvent*>(e)->paramId;
        } else {
            return true;
        }
        // The room is checked after the filtering, so a full list still takes events it would not
        // keep. The 65th kept event since clear() is refused.
        if (self->count == kCapacity) {
            return false;
        }
        self->events[self->count++] = event;
        return true;
    };
}

// ---------------------------------------------------------------------------
// The editor

std::unique_ptr<Editor> Editor::open(const clap::Plugin* plugin, std::uintptr_t parent, GuiOrder order, double scale,
                                     std::function<void(int, int)> resizeParent, std::string& why) {
    const auto* gui = static_cast<const clap::PluginGui*>(plugin->getExtension(plugin, clap::kExtGui));
    if (gui == nullptr) {
        why = "the plug-in offers no editor to this host (no clap.gui)";
        return nullptr;
    }
    // The windows this host embeds editors in: X11 on Linux, win32 on
    // Windows.
#if defined(_WIN32)
    const char* const api = clap::kWindowApiWin32;
#else
    const char* const api = clap::kWindowApiX11;
#endif
    // The false asks for an embedded editor, not a floating one; create below is given the same.
    if (!gui->isApiSupported(plugin, api, false)) {
        why = std::string("the plug-in's editor does not embed in ") + api + " windows";
        return nullptr;
    }
    if (order == GuiOrder::kAskFirst) {
        // Asked before there is a gui: answered false, harmlessly.
        std::uint32_t w = 0, h = 0;
        gui->setScale(plugin, scale > 0.0 ? scale : 1.0);
        gui->canResize(plugin);
        gui->getSize(plugin, &w, &h);
    }
    if (!gui->create(plugin, api, false)) {
        why = "the plug-in could not make its editor (clap.gui create failed)";
        return nullptr;
    }
    // From here the Editor owns the gui, so an early return destroys it through ~Editor. The
    // returns above come before a successful create and have nothing to undo.
    std::unique_ptr<Editor> editor(new Editor(plugin, gui));
    editor->resizeParent = std::move(resizeParent);
    clap::Window window{};
    window.api = api;
#if defined(_WIN32)
    window.win32 = reinterpret_cast<void*>(parent);
#else
    window.x11 = static_cast<unsigned long>(parent);
#endif
    // Gives the host's window the size the editor reports.
    const auto fit = [&editor] {
        const auto [w, h] = editor->size();
        if (editor->resizeParent) editor->resizeParent(static_cast<int>(w), static_cast<int>(h));
    };
    // The scale argument goes unused in this order, and the size is read after embedding.
    if (order == GuiOrder::kParentFirst) {
        if (!gui->setParent(plugin, &window)) {
            why = "the plug-in's editor refused the host's window (set_parent)";
            return nullptr;
        }
        fit();
    } else {
        // A scale of 0 or less is not sent, which leaves the editor at its own default.
        if (scale > 0.0) gui->setScale(plugin, scale);
        gui->canResize(plugin);
        fit();
        if (!gui->setParent(plugin, &window)) {
            why = "the plug-in's editor refused the host's window (set_parent)";
            return nullptr;
        }
    }
    // The answer is ignored: an editor that fails to show still counts as open.
    gui->show(plugin);
    return editor;
}

// Calls into the plug-in, so the instance must be destroyed after its Editor.
Editor::~Editor() {
    extension->hide(plugin);
    extension->destroy(plugin);
}

std::pair<std::uint32_t, std::uint32_t> Editor::size() const {
    std::uint32_t w = 0, h = 0;
    extension->getSize(plugin, &w, &h);
    return {w, h};
}

// A fixed-size editor is left alone and its present size answered. Otherwise adjustSize rewrites
// width and height in place: if 1000 by 700 becomes 1000 by 600, both the parent and setSize get
// 1000 by 600. The size is then read back, so the result is what the editor reports, not what was
// asked.
std::pair<std::uint32_t, std::uint32_t> Editor::resize(std::uint32_t width, std::uint32_t height) {
    if (extension->canResize(plugin)) {
        extension->adjustSize(plugin, &width, &height);
        if (resizeParent) resizeParent(static_cast<int>(width), static_cast<int>(height));
        extension->setSize(plugin, width, height);
    }
    return size();
}

bool Editor::setScale(double scale) {
    const bool taken = extension->setScale(plugin, scale);
    // The parent is fitted again whether or not the scale was taken, as a new scale can change the
    // editor's size.
    const auto [w, h] = size();
    if (resizeParent) resizeParent(static_cast<int>(w), static_cast<int>(h));
    return taken;
}

bool Editor::show() { return extension->show(plugin); }
bool Editor::hide() { return extension->hide(plugin); }

}  // namespace brimtone::hostkit::claphost
