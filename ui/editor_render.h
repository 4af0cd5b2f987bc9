// The editor drawn offline, as a host shows it once its meter has held one
// value for the whole history: the picture a screenshot of a real host is
// compared with (tests, and the editor_render tool).
#pragma once

#include <cstdint>
#include <vector>

#include "ui/editor.h"

namespace brimtone {
struct PluginIdentity;
}

namespace brimtone::ui {

struct Frame {
    Size size;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, size.width per row
};

// The editor of `plugin` at Dry/Wet `dryWet`, its meter at `meterDb` and
// held there for at least kHistorySeconds (so the graph is one flat line,
// whatever rate the host sent it at), at content scale `scale`, `physical`
// pixels large ({0, 0}: the default size at that scale). The size is
// constrained as a host's would be: the frame's size is the one drawn.
Frame renderHeldMeter(const PluginIdentity& plugin, float dryWet, float meterDb, double scale, Size physical);

}  // namespace brimtone::ui
