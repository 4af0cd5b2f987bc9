#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "audio/audio_io.h"
#include "audio/waveform_plot.h"
#include "commands/commands.h"
#include "hosted_plugin.h"
#include "hostkit/signals.h"
#include "render/file_render.h"
#include "render/loudness.h"
#include "render/render_loop.h"

namespace brimtone::host {

namespace {

// A progress bar on stderr, drawn only for a terminal.
class Progress {
public:
    Progress(std::int64_t totalFrames, bool show) : total(totalFrames), enabled(show) {}
    ~Progress() {
        if (enabled && drawn) std::fputs("\n", stderr);
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(std::int64_t done) {
        if (!enabled || total <= 0) return;
        const auto percent = static_cast<int>(done * 100 / total);
        if (percent == lastPercent) return;
        lastPercent = percent;
        drawn = true;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                     kWidth - filled, "", percent);
        std::fflush(stderr);
    }

private:
    std::int64_t total;
    bool enabled;
    bool drawn = false;
    int lastPercent = -1;
};

// Draws the plot and the progress bar as the render goes.
class RenderWatch : public RenderObserver {
public:
    RenderWatch(WaveformPlot* waveformPlot, std::int64_t totalFrames, bool showProgress)
        : plot(waveformPlot), bar(totalFrames, showProgress) {}

    void input(const float* const* planar, int channels, std::int64_t frames) override { addInput(planar, channels, frames); }
    void input(const double* const* planar, int channels, std::int64_t frames) override { addInput(planar, channels, frames); }
    void output(const float* const* planar, int channels, std::int64_t frames) override { addOutput(planar, channels, frames); }
    void output(const double* const* planar, int channels, std::int64_t frames) override { addOutput(planar, channels, frames); }
    void progress(std::int64_t framesDone) override { bar.update(framesDone); }

private:
    template <typename T>
    void addInput(const T* const* planar, int channels, std::int64_t frames) {
        if (plot) plot->addInput(planar, frames, channels);
    }
    template <typename T>
    void addOutput(const T* const* planar, int channels, std::int64_t frames) {
        if (plot) plot->addOutput(planar, frames, channels);
    }

    WaveformPlot* plot;
    Progress bar;
};

}  // namespace

int runRender(const RenderOptions& options) {
    requireBlockSize(options.render.blockSize);
    requirePrecision(options.render.precision);
    // Everything that can be checked before the plug-in runs.
    std::unique_ptr<AudioSource> source;
    if (options.input.empty()) {
        source = std::make_unique<MemorySource>(hostkit::demoSignal(), hostkit::kDemoChannels, hostkit::kDemoSampleRate);
    } else {
        source = openAudioFile(options.input);
    }
    const auto module = openPlugin(options.plugin);

    // Exactly one instance, created on this thread before any processing.
    const auto created = module->createInstance();
    HostedPlugin& instance = *created;

    std::unique_ptr<WaveformPlot> plot;
    if (!options.plot.empty()) plot = std::make_unique<WaveformPlot>(source->frames(), source->sampleRate());
    const std::int64_t long10s = std::int64_t{10} * source->sampleRate();
    RenderWatch watch(plot.get(), source->frames(), ::isatty(STDERR_FILENO) && source->frames() > long10s);
    std::unique_ptr<LoudnessWatch> loudness;
    if (options.loudness || options.input.empty()) loudness = std::make_unique<LoudnessWatch>(source->sampleRate());
    ObserverList observers({&watch, loudness.get()});

    const FileRenderOptions& render = options.render;
    // The plot first: if it cannot be written, the audio is not either.
    const auto writePlot = [&] {
        if (!plot) return;
        std::string title = instance.name();
        if (title.empty()) title = options.plugin;
        for (const std::string& s : render.settings) title += ", " + s;
        if (!render.automation.empty()) title += ", automated";
        title += ", block " + std::to_string(render.blockSize) + ", " + std::to_string(render.precision) + "-bit";
        writeTextFile(options.plot, plot->svg(title));
    };
    const FileRenderResult result = renderToFile(instance, options.plugin, *source, options.output, render, &observers, writePlot);
    instance.close();

    std::printf("Wrote %s: %lld frames, %d Hz, %d channel%s\n", options.output.c_str(),
                static_cast<long long>(source->frames()), result.sampleRate, result.channels,
                result.channels == 1 ? "" : "s");
    if (plot) std::printf("Wrote %s\n", options.plot.c_str());
    if (loudness) {
        std::printf("Loudness in:  %s\n", loudness->inputLoudness().text().c_str());
        std::printf("Loudness out: %s\n", loudness->outputLoudness().text().c_str());
    }
    return 0;
}

}  // namespace brimtone::host
