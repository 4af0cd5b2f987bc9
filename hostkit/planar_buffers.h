// Audio in the planar form plug-ins take it: one buffer per channel and an
// array of channel pointers, which a process call is handed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace brimtone::hostkit {

template <typename T>
class PlanarBuffers {
public:
    PlanarBuffers() = default;
    PlanarBuffers(std::size_t channels, std::size_t frames, T fill = T(0)) { assign(channels, frames, fill); }
    explicit PlanarBuffers(std::vector<std::vector<T>> samples) : buffers(std::move(samples)) {
        pointerArray.assign(std::max<std::size_t>(buffers.size(), 1), nullptr);
    }

    void assign(std::size_t channels, std::size_t frames, T fill = T(0)) {
        buffers.assign(channels, std::vector<T>(frames, fill));
        // Never empty, so that a plug-in without channels on a side is still
        // handed a valid array.
        pointerArray.assign(std::max<std::size_t>(channels, 1), nullptr);
    }

    std::size_t channels() const { return buffers.size(); }
    std::size_t frames() const { return buffers.empty() ? 0 : buffers[0].size(); }

    std::vector<T>& operator[](std::size_t channel) { return buffers[channel]; }
    const std::vector<T>& operator[](std::size_t channel) const { return buffers[channel]; }
    const std::vector<std::vector<T>>& samples() const { return buffers; }

    // The channel pointers, each at frame `offset`.
    T** pointers(std::size_t offset = 0) {
        for (std::size_t c = 0; c < buffers.size(); ++c) pointerArray[c] = buffers[c].data() + offset;
        return pointerArray.data();
    }

private:
    std::vector<std::vector<T>> buffers;
    std::vector<T*> pointerArray;
};

}  // namespace brimtone::hostkit
