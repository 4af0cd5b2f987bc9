// Text helpers for writing into host-owned buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies at most maxLen characters of src into dst, pads with NUL up to
// position maxLen and writes a NUL at dst[maxLen]: the host's buffer receives
// exactly maxLen + 1 bytes. A null src copies the empty text.
char* vst_strncpy(char* dst, const char* src, std::size_t maxLen) noexcept;

// Renders a value as a fixed-width text of maxLen characters (the integer part,
// a point, then fractional digits cut off, not rounded), "Huge!" when it does
// not fit, and 0.000000 for NaN. Writes maxLen + 1 bytes.
void float2string(float value, char* text, std::int32_t maxLen) noexcept;
