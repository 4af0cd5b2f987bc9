// Times the render loop plughost renders files with (the host library's
// renderBlocks), with the file reading and writing left out: a WAV read into
// memory first, rendered through Brimtone in 512-frame blocks, each block
// interleaved as for the output file. bench/python_bench.py compares
// brimtone.process, which renders into a new array, with it.
//
// Usage: host_render FILE.wav PRECISION(32|64) ROUNDS [PLUGIN]
// Prints the median seconds of a render as JSON. Without PLUGIN, Brimtone's
// core in-process (what the Python module renders through); with one, that
// plug-in through its format's backend, as plughost loads it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "audio/audio_io.h"
#include "core/identity.h"
#include "core_plugin.h"
#include "render/file_render.h"
#include "render/render_loop.h"

namespace {

using namespace brimtone::host;

// What plughost's file writer does with each block, but for handing it to
// libsndfile: the block interleaved into a buffer that is kept between
// blocks.
class InterleavingSink final : public AudioSink {
public:
    void write(const float* const* planar, int count, std::int64_t frames) override {
        interleave(planar, count, frames, floats);
    }
    void write(const double* const* planar, int count, std::int64_t frames) override {
        interleave(planar, count, frames, doubles);
    }
    double checksum() const { return (floats.empty() ? 0.0 : floats[0]) + (doubles.empty() ? 0.0 : doubles[0]); }

private:
    template <typename T>
    static void interleave(const T* const* planar, int count, std::int64_t frames, std::vector<T>& buffer) {
        const auto channels = static_cast<std::size_t>(count);
        buffer.resize(static_cast<std::size_t>(frames) * channels);
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) buffer[i * channels + c] = planar[c][i];
        }
    }

    std::vector<float> floats;
    std::vector<double> doubles;
};

std::vector<double> readAll(const std::string& path, int& channels, int& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw HostError("cannot read " + path);
    std::vector<double> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_double(file, samples.data(), info.frames);
    sf_close(file);
    channels = info.channels;
    rate = info.samplerate;
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: host_render FILE.wav PRECISION ROUNDS [PLUGIN]\n");
        return 2;
    }
    try {
        int channels = 0;
        int rate = 0;
        const std::vector<double> samples = readAll(argv[1], channels, rate);
        const int precision = std::atoi(argv[2]);
        const int rounds = std::max(1, std::atoi(argv[3]));
        std::unique_ptr<PluginModule> module;
        if (argc > 4) module = openPlugin(argv[4]);
        std::vector<double> seconds;
        for (int round = 0; round < rounds; ++round) {
            MemorySource source(samples, channels, rate);
            std::unique_ptr<HostedPlugin> instance =
                module ? module->createInstance() : createCorePlugin(brimtone::kBrimtone);
            prepareForSource(*instance, "Brimtone", channels, rate, precision, 512);
            instance->setParameter(0, 0.5f);
            instance->start();
            RenderPlan plan;
            InterleavingSink sink;
            const auto start = std::chrono::steady_clock::now();
            if (precision == 64) {
                renderBlocks<double>(*instance, source, sink, plan);
            } else {
                renderBlocks<float>(*instance, source, sink, plan);
            }
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            instance->stop();
            if (sink.checksum() == 12345.0) std::puts("");  // keeps the writes
        }
        std::sort(seconds.begin(), seconds.end());
        std::printf("{\"median_seconds\": %.6f, \"rounds\": %d}\n", seconds[seconds.size() / 2], rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "host_render: %s\n", e.what());
        return 1;
    }
    return 0;
}
