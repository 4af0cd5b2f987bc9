#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The rows of --meter's CSV: one per process call whose output reached the
// file.
class MeterLog {
public:
    struct Row {
        std::int64_t frame;
        std::int64_t frames;
        GainMeterReading gain;
        int channels;
        double peak[2];
        bool nan[2];
    };

    void reserve(std::size_t rows) { list.reserve(rows); }
    void add(const Row& row) { list.push_back(row); }

    // `frame` is the output frame the call's output starts at, `frames` how
    // many it wrote; the meter is what the plug-in reports after the call,
    // about its last frame; the peak is the largest magnitude among those
    // frames, per output channel (1.0: full scale).
    std::string csv() const {
        std::string text = "frame,frames,gain_db,gain_left_db,gain_right_db,peak_left,peak_right\n";
        char line[256];
        const auto number = [](double v, bool nan) -> std::string {
            if (nan || std::isnan(v)) return "nan";
            char digits[40];
            std::snprintf(digits, sizeof digits, "%.9g", v);
            return digits;
        };
        for (const Row& r : list) {
            const std::string left = r.gain.perChannel ? number(r.gain.left, false) : "";
            const std::string right = r.gain.perChannel ? number(r.gain.right, false) : "";
            const std::string peakRight = r.channels > 1 ? number(r.peak[1], r.nan[1]) : "";
            std::snprintf(line, sizeof line, "%lld,%lld,%s,%s,%s,%s,%s\n", static_cast<long long>(r.frame),
                          static_cast<long long>(r.frames), number(r.gain.both, false).c_str(), left.c_str(),
                          right.c_str(), number(r.peak[0], r.nan[0]).c_str(), peakRight.c_str());
            text += line;
        }
        return text;
    }

private:
    std::vector<Row> list;
};

// Draws the plot and the progress bar as the render goes, and keeps the
// gain meter's readings for the plot and the CSV.
class RenderWatch : public RenderObserver {
public:
    RenderWatch(WaveformPlot* waveformPlot, MeterLog* meterLog, std::int64_t totalFrames, bool showProgress)
        : plot(waveformPlot), log(meterLog), bar(totalFrames, showProgress) {}

    void input(const float* const* planar, int channels, std::int64_t frames) override { addInput(planar, channels, frames); }
    void input(const double* const* planar, int channels, std::int64_t frames) override { addInput(planar, channels, frames); }
    void output(const float* const* planar, int channels, std::int64_t frames) override { addOutput(planar, channels, frames); }
    void output(const double* const* planar, int channels, std::int64_t frames) override { addOutput(planar, channels, frames); }
    void progress(std::int64_t framesDone) override { bar.update(framesDone); }
    void block(const HostedPlugin& instance, std::int64_t frame, std::int64_t frames) override {
        if (!instance.hasGainMeter()) return;
        const std::optional<GainMeterReading> gain = instance.gainMeter();
        if (!gain) return;
        if (plot) plot->addGain(frame, frames, gain->both);
        if (log) log->add({frame, frames, *gain, peakChannels, {peak[0], peak[1]}, {nan[0], nan[1]}});
    }

private:
    template <typename T>
    void addInput(const T* const* planar, int channels, std::int64_t frames) {
        if (plot) plot->addInput(planar, frames, channels);
    }
    template <typename T>
    void addOutput(const T* const* planar, int channels, std::int64_t frames) {
        if (plot) plot->addOutput(planar, frames, channels);
        if (!log) return;
        peakChannels = std::min(channels, 2);
        for (int c = 0; c < peakChannels; ++c) {
            double largest = 0.0;
            bool sawNan = false;
            for (std::int64_t i = 0; i < frames; ++i) {
                const double v = std::fabs(static_cast<double>(planar[c][i]));
                sawNan = sawNan || std::isnan(v);
                largest = v > largest ? v : largest;
            }
            peak[c] = largest;
            nan[c] = sawNan;
        }
    }

    WaveformPlot* plot;
    MeterLog* log;
    Progress bar;
    // The output peak of the last block, per channel.
    int peakChannels = 0;
    double peak[2] = {0.0, 0.0};
    bool nan[2] = {false, false};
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

    // Exactly one instance, created on this thread before any processing,
    // for the render's rate and blocks.
    const auto created =
        module->createInstance(renderSetup(source->sampleRate(), options.render.blockSize));
    HostedPlugin& instance = *created;

    // A meter asked for where the plug-in has none is an error before
    // anything is rendered: VST 2.4 has no output parameters to report one.
    std::unique_ptr<MeterLog> meter;
    if (!options.meter.empty()) {
        if (!instance.hasGainMeter()) {
            throw HostError("plug-in '" + options.plugin + "' (" + instance.formatName() +
                            ") reports no gain meter for --meter" +
                            (instance.formatName() == "VST 2.4"
                                 ? ": VST 2.4 has no output parameters; use its VST3, CLAP or LV2 build"
                                 : ""));
        }
        meter = std::make_unique<MeterLog>();
        const std::int64_t blocks = source->frames() / options.render.blockSize + 2;
        meter->reserve(static_cast<std::size_t>(std::max<std::int64_t>(blocks, 0)));
    }
    std::unique_ptr<WaveformPlot> plot;
    if (!options.plot.empty()) plot = std::make_unique<WaveformPlot>(source->frames(), source->sampleRate());
    const std::int64_t long10s = std::int64_t{10} * source->sampleRate();
    RenderWatch watch(plot.get(), meter.get(), source->frames(),
                      ::isatty(STDERR_FILENO) && source->frames() > long10s);
    std::unique_ptr<LoudnessWatch> loudness;
    if (options.loudness || options.input.empty()) loudness = std::make_unique<LoudnessWatch>(source->sampleRate());
    ObserverList observers({&watch, loudness.get()});

    const FileRenderOptions& render = options.render;
    // The plot and the meter first: if they cannot be written, the audio is
    // not either.
    const auto writePlot = [&] {
        if (meter) writeTextFile(options.meter, meter->csv());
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
    if (meter) std::printf("Wrote %s\n", options.meter.c_str());
    if (loudness) {
        std::printf("Loudness in:  %s\n", loudness->inputLoudness().text().c_str());
        std::printf("Loudness out: %s\n", loudness->outputLoudness().text().c_str());
    }
    return 0;
}

}  // namespace brimtone::host
