// Finds our four state bytes in what a host hands over as a saved state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/plugin_core.h"

namespace brimtone {

// The four state bytes in `bytes`: our own state as it stands, or our state
// inside a VST 2.4 program or bank ('CcnK' records) whose plug-in ID is
// `vst2Id`. Empty when the bytes are neither. Reads nothing beyond `size`.
std::optional<StateBytes> parseSavedState(const std::uint8_t* bytes, std::size_t size,
                                          std::uint32_t vst2Id) noexcept;

}  // namespace brimtone
