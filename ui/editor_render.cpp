/*
 * Draws one editor frame into memory through a temporary Editor whose listener ignores every edit.
 */
#include "ui/editor_render.h"

#include "core/plugin_identity.h"

namespace brimtone::ui {

namespace {
struct Silent final : EditorListener {
    void beginGesture() override {}
    void changeValue(float) override {}
    void endGesture() override {}
};
}  // namespace

Frame renderHeldMeter(const PluginIdentity& plugin, float dryWet, float meterDb, double scale, Size physical) {
    Silent listener;
    Editor editor(editorIdentity(plugin), listener);
    // Set before the size, since the default size and the accepted sizes depend on the scale.
    editor.setScale(scale);
    editor.setSize(physical.width == 0 && physical.height == 0 ? editor.defaultSize() : physical);
    editor.setDryWet(dryWet);
    // Held since before the graph's left edge, up to now.
    editor.setMeter(meterDb, 0.0);
    editor.setMeter(meterDb, Editor::kHistorySeconds + 1.0);
    // Takes the size the editor settled on, which can differ from `physical`, so the buffer and
    // the drawing agree.
    Frame frame{editor.size(), {}};
    frame.pixels.assign(static_cast<std::size_t>(frame.size.width) * static_cast<std::size_t>(frame.size.height), 0u);
    editor.draw(PixelBuffer{frame.pixels.data(), frame.size.width, frame.size.height, frame.size.width});
    return frame;
}

}  // namespace brimtone::ui
