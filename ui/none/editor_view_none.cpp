// The editor's view where this build has no platform layer: there is no
// editor, and every format answers so (VST3 makes no view, CLAP offers no
// window API, LV2 lists no UI).
#include "ui/editor_view.h"

namespace brimtone::ui {

WindowSystem windowSystem() noexcept {
    return WindowSystem::kNone;
}

bool EditorView::available(const char** why) noexcept {
    if (why != nullptr) {
        *why = "no editor: this build has no window system for it";
    }
    return false;
}

std::unique_ptr<EditorView> EditorView::create(const EditorIdentity&, EditorConnection&, const char** why) noexcept {
    available(why);
    return nullptr;
}

}  // namespace brimtone::ui
