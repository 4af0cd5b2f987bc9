#include "render/file_render.h"

#include <sndfile.h>

#include "audio/audio_io.h"

namespace brimtone::host {

ProcessSetup renderSetup(double sampleRate, std::int32_t blockSize) {
    ProcessSetup setup;
    setup.sampleRate = sampleRate;
    setup.maxBlockSize = blockSize;
    setup.offline = true;
    return setup;
}

void prepareForSource(HostedPlugin& instance, const std::string& label, int channels, double sampleRate,
                      int precision, std::int32_t blockSize) {
    requireBlockSize(blockSize);
    requirePrecision(precision);
    if (instance.numOutputs() < 1) throw HostError("plug-in '" + label + "' has no outputs");
    if (channels == 1) {
        instance.setChannels(1, 1);
    } else if (channels == 2 && instance.numInputs() == 1 && !instance.setChannels(2, 2)) {
        // A mono plug-in takes stereo through one instance per channel (the
        // instances of openPlugin()); one that makes several outputs of its
        // one input could only drop the right channel.
        throw HostError("plug-in '" + label + "' takes one input channel and gives " +
                        std::to_string(instance.numOutputs()) +
                        ": it cannot render stereo audio without dropping the right channel; render mono audio "
                        "through it");
    }
    if (!instance.supportsPrecision(precision)) {
        throw HostError("plug-in '" + label + "' does not offer " + std::to_string(precision) + "-bit processing");
    }
    instance.prepare(renderSetup(sampleRate, blockSize));
}

FileRenderResult renderToFile(HostedPlugin& instance, const std::string& label, AudioSource& source,
                              const std::string& output, const FileRenderOptions& options, RenderObserver* observer,
                              const std::function<void()>& beforeCommit) {
    prepareForSource(instance, label, source.channels(), source.sampleRate(), options.precision, options.blockSize);
    for (const std::string& text : options.settings) {
        const ParameterSetting setting = parseSetting(instance, text, "--set");
        instance.setParameter(setting.index, setting.value);
    }
    RenderPlan plan;
    plan.blockSize = options.blockSize;
    plan.changes = parseAutomation(instance, options.automation, options.blockSize, source.frames());

    FileRenderResult result;
    result.sampleRate = source.sampleRate();
    result.channels = renderedChannels(instance);
    int format = source.format();
    if (options.floatFormat) format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (options.pcm24Format) format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    if (format == 0) format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    AudioFileWriter writer(output, format, result.channels, source.sampleRate());

    instance.start();
    if (!options.keepLatency) plan.latency = LatencyPlan::lineUp(instance.latency());
    if (options.precision == 64) {
        result.frames = renderBlocks<double>(instance, source, writer, plan, observer);
    } else {
        result.frames = renderBlocks<float>(instance, source, writer, plan, observer);
    }
    instance.stop();
    if (beforeCommit) beforeCommit();
    writer.commit();
    return result;
}

}  // namespace brimtone::host
