// Loudness as EBU R 128 measures it (ITU-R BS.1770), through libebur128:
// integrated loudness, loudness range and true peak of what a render reads
// and of what it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ebur128.h>

#include "render/render_loop.h"

namespace brimtone::host {

struct Loudness {
    // LUFS; -infinity for silence (nothing above the -70 LUFS gate).
    double integrated = 0.0;
    // LU.
    double range = 0.0;
    // dBTP, the largest channel's; -infinity for digital silence.
    double truePeak = 0.0;
    // Samples that are NaN or infinite are no sound: they are measured as
    // silence and counted here, so that a report can say so.
    std::int64_t nonFinite = 0;

    bool silent() const;
    // "-23.0 LUFS integrated, 4.1 LU range, -1.2 dBTP true peak", or with
    // "silence" in place of the integrated figure.
    std::string text() const;
};

// Measures one stream of planar frames, of the channels the first frames
// come in (none: silence).
class LoudnessMeter {
public:
    explicit LoudnessMeter(int sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const float* const* planar, int channels, std::int64_t frames);
    void add(const double* const* planar, int channels, std::int64_t frames);
    Loudness result() const;

private:
    template <typename T>
    void addAs(const T* const* planar, int channels, std::int64_t frames);

    ebur128_state* state = nullptr;
    int rate;
    int channelCount = 0;
    std::vector<double> interleaved;
    std::int64_t nonFinite = 0;
};

// The loudness of a render's input and output, as it runs.
class LoudnessWatch final : public RenderObserver {
public:
    explicit LoudnessWatch(int sampleRate) : in(sampleRate), out(sampleRate) {}

    void input(const float* const* planar, int channels, std::int64_t frames) override {
        in.add(planar, channels, frames);
    }
    void input(const double* const* planar, int channels, std::int64_t frames) override {
        in.add(planar, channels, frames);
    }
    void output(const float* const* planar, int channels, std::int64_t frames) override {
        out.add(planar, channels, frames);
    }
    void output(const double* const* planar, int channels, std::int64_t frames) override {
        out.add(planar, channels, frames);
    }

    Loudness inputLoudness() const { return in.result(); }
    Loudness outputLoudness() const { return out.result(); }

private:
    LoudnessMeter in;
    LoudnessMeter out;
};

}  // namespace brimtone::host
