#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <sndfile.h>

#include "audio/audio_io.h"
#include "audio/waveform_plot.h"
#include "commands/commands.h"
#include "hosted_plugin.h"
#include "hostkit/planar_buffers.h"
#include "hostkit/signals.h"

namespace brimtone::host {

namespace {

struct Setting {
    std::int32_t index;
    float value;
};

float parseValue(const std::string& text, const std::string& setting, const std::string& option) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(value)) {
        throw HostError("bad value in " + option + " '" + setting + "': '" + text + "' is not a number");
    }
    if (value < 0.0 || value > 1.0) {
        throw HostError("bad value in " + option + " '" + setting + "': parameter values run from 0 to 1");
    }
    return static_cast<float>(value);
}

std::vector<Setting> resolveSettings(const HostedPlugin& instance, const std::vector<std::string>& texts,
                                     const std::string& option = "--set") {
    std::vector<Setting> settings;
    for (const std::string& text : texts) {
        const auto equals = text.rfind('=');
        if (equals == std::string::npos || equals == 0) {
            throw HostError("bad " + option + " '" + text + "': expected NAME_OR_INDEX=VALUE");
        }
        const std::int32_t index = findParameter(instance, text.substr(0, equals));
        settings.push_back({index, parseValue(text.substr(equals + 1), text, option)});
    }
    return settings;
}

// A parameter change made before the block that starts at `frame`.
struct Change {
    std::int64_t frame;
    Setting setting;
};

// --automate FRAME:NAME_OR_INDEX=VALUE. FRAME must be where a block starts,
// within the input: a change between block starts would need a block split.
std::vector<Change> resolveAutomation(const HostedPlugin& instance, const std::vector<std::string>& texts,
                                      std::int32_t blockSize, std::int64_t inputFrames) {
    std::vector<Change> changes;
    for (const std::string& text : texts) {
        const auto colon = text.find(':');
        const std::string frameText = text.substr(0, colon);
        errno = 0;
        char* end = nullptr;
        const long long frame = std::strtoll(frameText.c_str(), &end, 10);
        if (colon == std::string::npos || frameText.empty() || errno != 0 || *end != '\0' || frame < 0) {
            throw HostError("bad --automate '" + text + "': expected FRAME:NAME_OR_INDEX=VALUE");
        }
        if (frame % blockSize != 0 || frame >= inputFrames) {
            throw HostError("bad --automate '" + text + "': frame " + frameText + " is not the start of a block of " +
                            std::to_string(blockSize) + " frames within the input");
        }
        const std::vector<Setting> setting = resolveSettings(instance, {text.substr(colon + 1)}, "--automate");
        changes.push_back({frame, setting.front()});
    }
    // Changes at the same frame keep the order they were given in.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.frame < b.frame; });
    return changes;
}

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

// What a render does with the plug-in's latency: `skip` frames of output
// are dropped at the start, and `pad` frames of silence follow the input.
struct LatencyPlan {
    std::int64_t skip = 0;
    std::int64_t pad = 0;
};

template <typename T>
void renderStream(HostedPlugin& instance, AudioSource& source, AudioFileWriter& writer, int outChannels,
                  std::int32_t blockSize, LatencyPlan latency, const std::vector<Change>& changes,
                  WaveformPlot* plot) {
    const int fileChannels = source.channels();
    const auto block = static_cast<std::size_t>(blockSize);
    const std::size_t numIn = static_cast<std::size_t>(std::max(instance.numInputs(), 0));
    const std::size_t numOut = static_cast<std::size_t>(instance.numOutputs());

    std::vector<T> fileIn(block * static_cast<std::size_t>(fileChannels));
    std::vector<T> fileOut(block * static_cast<std::size_t>(outChannels));
    hostkit::PlanarBuffers<T> in(numIn, block);
    hostkit::PlanarBuffers<T> out(numOut, block);
    T** inPtr = in.pointers();
    T** outPtr = out.pointers();

    const std::int64_t long10s = std::int64_t{10} * source.sampleRate();
    Progress progress(source.frames(), ::isatty(STDERR_FILENO) && source.frames() > long10s);
    std::int64_t done = 0;
    std::int64_t padded = 0;
    std::int64_t skipped = 0;
    auto change = changes.begin();
    for (;;) {
        std::int64_t got = source.read(fileIn.data(), blockSize);
        if (got <= 0) {
            // The input is over: silence, as long as the latency, brings out
            // what the plug-in still holds.
            got = std::min<std::int64_t>(blockSize, latency.pad - padded);
            if (got <= 0) break;
            std::fill(fileIn.begin(), fileIn.end(), T(0));
            padded += got;
        } else if (plot) {
            plot->addInput(fileIn.data(), got, fileChannels);
        }
        const auto frames = static_cast<std::size_t>(got);
        // Plug-in input i takes file channel i, wrapping: mono feeds both.
        for (std::size_t c = 0; c < numIn; ++c) {
            const std::size_t from = c % static_cast<std::size_t>(fileChannels);
            for (std::size_t i = 0; i < frames; ++i) in[c][i] = fileIn[i * static_cast<std::size_t>(fileChannels) + from];
        }
        for (; change != changes.end() && change->frame == done; ++change) {
            instance.setParameter(change->setting.index, change->setting.value);
        }
        // The last block goes at its real length, not padded.
        instance.process(inPtr, outPtr, static_cast<std::int32_t>(got));
        const auto first = static_cast<std::size_t>(std::min<std::int64_t>(got, latency.skip - skipped));
        skipped += static_cast<std::int64_t>(first);
        const std::size_t kept = frames - first;
        for (std::size_t i = 0; i < kept; ++i) {
            for (std::size_t c = 0; c < static_cast<std::size_t>(outChannels); ++c) {
                fileOut[i * static_cast<std::size_t>(outChannels) + c] = out[c][first + i];
            }
        }
        writer.write(fileOut.data(), static_cast<std::int64_t>(kept));
        if (plot) plot->addOutput(fileOut.data(), static_cast<std::int64_t>(kept), outChannels);
        done += got;
        progress.update(std::min(done, source.frames()));
    }
}

}  // namespace

void requireBlockSize(std::int32_t blockSize) {
    if (blockSize < 1 || blockSize > 65536) {
        throw HostError("bad block size " + std::to_string(blockSize) + ": use 1 to 65536 frames");
    }
}

void requirePrecision(int precision) {
    if (precision != 32 && precision != 64) {
        throw HostError("bad precision " + std::to_string(precision) + ": use 32 or 64");
    }
}

int runRender(const RenderOptions& options) {
    requireBlockSize(options.blockSize);
    requirePrecision(options.precision);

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
    // A mono file goes through a mono layout where the plug-in offers one;
    // otherwise its channel feeds every input.
    if (source->channels() == 1) instance.setChannels(1, 1);
    if (instance.numOutputs() < 1) throw HostError("plug-in '" + options.plugin + "' has no outputs");
    if (!instance.supportsPrecision(options.precision)) {
        throw HostError("plug-in '" + options.plugin + "' does not offer " + std::to_string(options.precision) +
                        "-bit processing");
    }
    ProcessSetup setup;
    setup.sampleRate = source->sampleRate();
    setup.maxBlockSize = options.blockSize;
    setup.offline = true;
    instance.prepare(setup);
    for (const Setting& s : resolveSettings(instance, options.settings)) instance.setParameter(s.index, s.value);
    const std::vector<Change> changes =
        resolveAutomation(instance, options.automation, options.blockSize, source->frames());

    const int outChannels = std::min(instance.numOutputs(), 2);
    int format = source->format();
    if (options.floatFormat) format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (options.pcm24Format) format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    if (format == 0) format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    AudioFileWriter writer(options.output, format, outChannels, source->sampleRate());

    std::unique_ptr<WaveformPlot> plot;
    if (!options.plot.empty()) plot = std::make_unique<WaveformPlot>(source->frames(), source->sampleRate());

    instance.start();
    LatencyPlan latency;
    if (!options.keepLatency) {
        latency.skip = instance.latency();
        latency.pad = latency.skip;
    }
    if (options.precision == 64) {
        renderStream<double>(instance, *source, writer, outChannels, options.blockSize, latency, changes, plot.get());
    } else {
        renderStream<float>(instance, *source, writer, outChannels, options.blockSize, latency, changes, plot.get());
    }
    instance.stop();

    std::string title = instance.name();
    if (title.empty()) title = options.plugin;
    for (const std::string& s : options.settings) title += ", " + s;
    if (!options.automation.empty()) title += ", automated";
    title += ", block " + std::to_string(options.blockSize) + ", " + std::to_string(options.precision) + "-bit";
    instance.close();

    // The plot first: if it cannot be written, the audio is not either.
    if (plot) writeTextFile(options.plot, plot->svg(title));
    writer.commit();
    std::printf("Wrote %s: %lld frames, %d Hz, %d channel%s\n", options.output.c_str(),
                static_cast<long long>(source->frames()), source->sampleRate(), outChannels, outChannels == 1 ? "" : "s");
    if (plot) std::printf("Wrote %s\n", options.plot.c_str());
    return 0;
}

}  // namespace brimtone::host
