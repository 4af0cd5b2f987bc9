// Where the render fixtures leave their output: every sample's bytes in one
// file, which the comparisons between builds (compilers, Windows, aarch64)
// read byte for byte.
#pragma once

#include <cstdio>
#include <vector>

namespace brimtone::test {

// Writes the bytes to `path`; false, with the reason on stderr, when it
// cannot.
inline bool writeRender(const char* path, const std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "writing %s failed\n", path);
        return false;
    }
    return true;
}

}  // namespace brimtone::test
