// A DLL holding the Windows editor view, for the test that loads two such
// modules into one process (editor_view_test.cpp): each registers its own
// window class under its own handle, and closing one leaves the other's
// editors working. The calls below are all it exports.
#include <windows.h>

#include <memory>

#include "core/identity.h"
#include "ui/editor_view.h"

namespace {

struct Opened final : brimtone::ui::EditorConnection {
    float value = 0.25f;
    int gestures = 0;  // begun and ended
    float dryWet() override { return value; }
    bool takeMeter(float&) override { return false; }
    void beginGesture() override {}
    void changeValue(float v) override { value = v; }
    void endGesture() override { ++gestures; }
    std::unique_ptr<brimtone::ui::EditorView> view;
};

}  // namespace

extern "C" __declspec(dllexport) void* editorOpen(HWND parent) {
    auto opened = std::make_unique<Opened>();
    opened->view = brimtone::ui::EditorView::create(brimtone::ui::editorIdentity(brimtone::kBrimtone), *opened);
    if (opened->view == nullptr ||
        !opened->view->attach(brimtone::ui::NativeParent{reinterpret_cast<std::uintptr_t>(parent)})) {
        return nullptr;
    }
    return opened.release();
}

extern "C" __declspec(dllexport) void editorClose(void* editor) {
    delete static_cast<Opened*>(editor);
}

extern "C" __declspec(dllexport) int editorGestures(void* editor) {
    return static_cast<Opened*>(editor)->gestures;
}

extern "C" __declspec(dllexport) float editorValue(void* editor) {
    return static_cast<Opened*>(editor)->value;
}
