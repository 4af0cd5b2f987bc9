/*
 * Measures text within its limit, then leaves writing and number formatting to the core.
 */
#include "vst2/vststring.h"

#include <string_view>

#include "core/fixed_text.h"
#include "core/plugin_core.h"

char* vst_strncpy(char* dst, const char* src, std::size_t maxLen) noexcept {
    // Reads no further than the characters that can be copied.
    std::size_t length = 0;
    if (src != nullptr) {
        // Testing the bound first means src needs no NUL within maxLen characters.
        while (length < maxLen && src[length] != '\0') {
            ++length;
        }
    }
    // The added one is the terminator's place: maxLen 8 fills 9 bytes.
    brimtone::copyFixedText(dst, std::string_view(src != nullptr ? src : "", length), maxLen + 1);
    return dst;
}

void float2string(float value, char* text, std::int32_t maxLen) noexcept {
    brimtone::formatValue(value, text, maxLen);
}
