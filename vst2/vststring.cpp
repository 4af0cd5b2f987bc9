#include "vst2/vststring.h"

#include "core/plugin_core.h"

char* vst_strncpy(char* dst, const char* src, std::size_t maxLen) noexcept {
    std::size_t i = 0;
    if (src != nullptr) {
        for (; i < maxLen && src[i] != '\0'; ++i) {
            dst[i] = src[i];
        }
    }
    for (; i <= maxLen; ++i) {
        dst[i] = '\0';
    }
    return dst;
}

void float2string(float value, char* text, std::int32_t maxLen) noexcept {
    brimtone::formatValue(value, text, maxLen);
}
