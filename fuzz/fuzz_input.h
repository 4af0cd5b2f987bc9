// Reads typed values from a fuzzer's input. Past the end every read gives
// zero bytes, so any input, even an empty one, is a complete program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brimtone::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : cursor(data), left(size) {}

    bool empty() const { return left == 0; }

    template <typename T>
    T take() {
        unsigned char bytes[sizeof(T)] = {};
        const std::size_t n = left < sizeof(T) ? left : sizeof(T);
        if (n > 0) {
            std::memcpy(bytes, cursor, n);
        }
        cursor += n;
        left -= n;
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    // Up to `count` raw bytes (fewer at the end of the input).
    std::size_t takeBytes(void* out, std::size_t count) {
        const std::size_t n = left < count ? left : count;
        if (n > 0) {
            std::memcpy(out, cursor, n);
        }
        cursor += n;
        left -= n;
        return n;
    }

private:
    const std::uint8_t* cursor;
    std::size_t left;
};

// A broken expectation: report it and stop, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what);
    std::abort();
}

inline void require(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

}  // namespace brimtone::fuzz
