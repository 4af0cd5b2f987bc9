// A plug-in's own editor, as the host library opens it (Linux: embedded in
// an X11 window of the host's, served by the host kit's run loop). See
// HostedPlugin::openEditor.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace brimtone::hostkit {
class RunLoop;
}

namespace brimtone::host {

// Where an editor opens: the loop that serves it (the thread that runs the
// loop is the editor's UI thread), the window it embeds in, and how the
// host fits that window to the editor's size.
struct EditorPlace {
    hostkit::RunLoop* loop = nullptr;
    std::uintptr_t parent = 0;
    std::function<void(int, int)> resizeParent;
    // The content scale to give the editor (0: none; it takes the desktop's).
    double scale = 0.0;
};

// An edit the plug-in's editor made, as the host heard of it.
struct EditorEdit {
    enum Kind { kBegin, kValue, kEnd };
    Kind kind = kValue;
    std::int32_t parameter = 0;  // the index, as HostedPlugin numbers them
    float value = 0.0f;          // normalised, for kValue
};

class HostedEditor {
public:
    virtual ~HostedEditor() = default;
    HostedEditor() = default;
    HostedEditor(const HostedEditor&) = delete;
    HostedEditor& operator=(const HostedEditor&) = delete;

    // Physical pixels.
    virtual std::pair<int, int> size() const = 0;
    // The host resizes it; the size taken.
    virtual std::pair<int, int> resize(int width, int height) = 0;
    virtual void setScale(double scale) = 0;
};

}  // namespace brimtone::host
