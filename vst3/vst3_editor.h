// Brimtone's VST3 editor: the IPlugView the controller makes in createView,
// over the platform's EditorView (ui/editor_view.h).
#pragma once

#include "vst3/interface/vst3_audio.h"
#include "vst3/interface/vst3_gui.h"

namespace brimtone::vst3 {

class BrimtoneVst3;

// A new view of `owner`'s editor (one reference, the caller's), or null when
// there can be none here: no window system (no libxcb, no display), or no
// memory. The view holds a reference to its owner, so an instance released
// with its editor still open lives on until the view goes.
IPlugView* createEditorView(BrimtoneVst3& owner) noexcept;

}  // namespace brimtone::vst3
