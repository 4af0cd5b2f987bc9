// An SVG picture of a render: the input waveform above the output waveform,
// each drawn as the minimum and maximum of every pixel column, and, where
// gains were added, a lane of the plug-in's gain meter in dB under them, over
// a shared time axis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimtone::host {

class WaveformPlot {
public:
    WaveformPlot(std::int64_t totalFrames, int sampleRate, int columns = 1000);

    // Adds planar frames, starting at the frame after the last ones added.
    // Both channels share one envelope.
    template <typename T>
    void addInput(const T* const* planar, std::int64_t frames, int channels) {
        add(input, inputFrames, planar, frames, channels);
    }
    template <typename T>
    void addOutput(const T* const* planar, std::int64_t frames, int channels) {
        add(output, outputFrames, planar, frames, channels);
    }

    // The gain meter's reading `db` over `frames` frames of output from
    // `frame` (output frames, as addOutput counts them).
    void addGain(std::int64_t frame, std::int64_t frames, double db);

    std::string svg(const std::string& title) const;

private:
    struct Envelope {
        std::vector<double> low;
        std::vector<double> high;
    };

    template <typename T>
    void add(Envelope& envelope, std::int64_t& position, const T* const* planar, std::int64_t frames,
             int channels);

    // One panel of `height` showing -range .. +range; `unit` follows the
    // scale's labels.
    std::string panel(const Envelope& envelope, const std::string& label, double top, double height, double range,
                      const std::string& unit, const std::string& colour) const;

    std::int64_t total;
    int rate;
    int columns;
    Envelope input;
    Envelope output;
    Envelope gain;
    bool hasGain = false;
    std::int64_t inputFrames = 0;
    std::int64_t outputFrames = 0;
};

}  // namespace brimtone::host
