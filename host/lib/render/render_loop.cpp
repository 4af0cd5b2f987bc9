#include "render/render_loop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hostkit/planar_buffers.h"

namespace brimtone::host {

namespace {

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

}  // namespace

ObserverList::ObserverList(std::vector<RenderObserver*> list) {
    for (RenderObserver* observer : list) {
        if (observer) observers.push_back(observer);
    }
}

void ObserverList::input(const float* const* planar, int channels, std::int64_t frames) {
    for (RenderObserver* o : observers) o->input(planar, channels, frames);
}
void ObserverList::input(const double* const* planar, int channels, std::int64_t frames) {
    for (RenderObserver* o : observers) o->input(planar, channels, frames);
}
void ObserverList::output(const float* const* planar, int channels, std::int64_t frames) {
    for (RenderObserver* o : observers) o->output(planar, channels, frames);
}
void ObserverList::output(const double* const* planar, int channels, std::int64_t frames) {
    for (RenderObserver* o : observers) o->output(planar, channels, frames);
}
void ObserverList::progress(std::int64_t framesDone) {
    for (RenderObserver* o : observers) o->progress(framesDone);
}
void ObserverList::block(const HostedPlugin& instance, std::int64_t frame, std::int64_t frames) {
    for (RenderObserver* o : observers) o->block(instance, frame, frames);
}

ParameterSetting parseSetting(const HostedPlugin& plugin, const std::string& text, const std::string& option) {
    const auto equals = text.rfind('=');
    if (equals == std::string::npos || equals == 0) {
        throw HostError("bad " + option + " '" + text + "': expected NAME_OR_INDEX=VALUE");
    }
    std::int32_t index = 0;
    try {
        index = findParameter(plugin, text.substr(0, equals));
    } catch (const HostError& e) {
        throw HostError("bad " + option + " '" + text + "': " + e.what());
    }
    if (plugin.parameterIsOutput(index)) {
        throw HostError("bad " + option + " '" + text + "': parameter '" + plugin.parameterName(index) +
                        "' is an output the plug-in reports (read-only), not a setting");
    }
    return {index, parseValue(text.substr(equals + 1), text, option)};
}

std::vector<ParameterChange> parseAutomation(const HostedPlugin& plugin, const std::vector<std::string>& texts,
                                             std::int32_t blockSize, std::int64_t inputFrames) {
    std::vector<ParameterChange> changes;
    for (const std::string& text : texts) {
        const auto colon = text.find(':');
        const std::string frameText = text.substr(0, colon);
        errno = 0;
        char* end = nullptr;
        const long long frame = std::strtoll(frameText.c_str(), &end, 10);
        if (colon == std::string::npos || frameText.empty() || errno != 0 || *end != '\0' || frame < 0) {
            throw HostError("bad --automate '" + text + "': expected FRAME:NAME_OR_INDEX=VALUE");
        }
        // A change between block starts would need a block split.
        if (frame % blockSize != 0 || frame >= inputFrames) {
            throw HostError("bad --automate '" + text + "': frame " + frameText + " is not the start of a block of " +
                            std::to_string(blockSize) + " frames within the input");
        }
        changes.push_back({frame, parseSetting(plugin, text.substr(colon + 1), "--automate")});
    }
    std::stable_sort(changes.begin(), changes.end(),
                     [](const ParameterChange& a, const ParameterChange& b) { return a.frame < b.frame; });
    return changes;
}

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

int renderedChannels(const HostedPlugin& instance) { return std::min(instance.numOutputs(), 2); }

template <typename T>
std::int64_t renderBlocks(HostedPlugin& instance, AudioSource& source, AudioSink& sink, const RenderPlan& plan,
                          RenderObserver* observer) {
    const std::int32_t blockSize = plan.blockSize;
    const auto block = static_cast<std::size_t>(blockSize);
    const auto sourceChannels = static_cast<std::size_t>(source.channels());
    const auto numIn = static_cast<std::size_t>(std::max(instance.numInputs(), 0));
    const auto numOut = static_cast<std::size_t>(std::max(instance.numOutputs(), 0));
    const int outChannels = renderedChannels(instance);

    hostkit::PlanarBuffers<T> in(numIn, block);
    hostkit::PlanarBuffers<T> out(numOut, block);
    // The source reads straight into the plug-in's inputs; source channels
    // the plug-in has no input for go to a scratch buffer.
    hostkit::PlanarBuffers<T> unused(sourceChannels > numIn ? sourceChannels - numIn : 0, block);
    std::vector<T*> readInto(sourceChannels);
    for (std::size_t c = 0; c < sourceChannels; ++c) readInto[c] = c < numIn ? in[c].data() : unused[c - numIn].data();
    T** inPtr = in.pointers();
    T** outPtr = out.pointers();
    std::vector<const T*> kept(static_cast<std::size_t>(std::max(outChannels, 1)));

    std::int64_t done = 0;
    std::int64_t padded = 0;
    std::int64_t skipped = 0;
    std::int64_t written = 0;
    auto change = plan.changes.begin();
    for (;;) {
        std::int64_t got = source.read(readInto.data(), blockSize);
        if (got <= 0) {
            // The input is over: silence, as long as the latency, brings out
            // what the plug-in still holds.
            got = std::min<std::int64_t>(blockSize, plan.latency.pad - padded);
            if (got <= 0) break;
            for (std::size_t c = 0; c < numIn; ++c) std::fill(in[c].begin(), in[c].end(), T(0));
            padded += got;
        } else {
            if (observer) observer->input(readInto.data(), static_cast<int>(sourceChannels), got);
            // Plug-in input c takes source channel c, wrapping: mono feeds both.
            for (std::size_t c = sourceChannels; c < numIn; ++c) {
                std::copy_n(in[c % sourceChannels].begin(), got, in[c].begin());
            }
        }
        for (; change != plan.changes.end() && change->frame == done; ++change) {
            instance.setParameter(change->setting.index, change->setting.value);
        }
        // The last block goes at its real length, not padded.
        instance.process(inPtr, outPtr, static_cast<std::int32_t>(got));
        const std::int64_t first = std::min<std::int64_t>(got, plan.latency.skip - skipped);
        skipped += first;
        if (got > first) {
            for (std::size_t c = 0; c < kept.size() && c < numOut; ++c) kept[c] = outPtr[c] + first;
            sink.write(kept.data(), outChannels, got - first);
            if (observer) {
                observer->output(kept.data(), outChannels, got - first);
                observer->block(instance, written, got - first);
            }
            written += got - first;
        }
        done += got;
        if (observer) observer->progress(std::min(done, source.frames()));
    }
    return done - padded;
}

template std::int64_t renderBlocks<float>(HostedPlugin&, AudioSource&, AudioSink&, const RenderPlan&,
                                          RenderObserver*);
template std::int64_t renderBlocks<double>(HostedPlugin&, AudioSource&, AudioSink&, const RenderPlan&,
                                           RenderObserver*);

}  // namespace brimtone::host
