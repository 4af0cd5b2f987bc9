// A mono plug-in (one audio input, one audio output) on stereo audio, as
// hosts run one on a stereo track: one instance per channel, driven alike
// (the same parameters, state, setup and blocks), the left channel through
// the first and the right through the second. openPlugin() hands out every
// module's instances through this layer, so plughost and the Python module
// render stereo through a mono plug-in the same way; it is transparent until
// setChannels(2, 2) asks a mono plug-in for stereo.
#pragma once

#include <memory>
#include <string>

#include "hosted_plugin.h"

namespace brimtone::host {

// How a plug-in renders stereo audio, from the layout it starts in.
enum class StereoAudio {
    kDirect,              // its own inputs take the channels (two or more, or none)
    kInstancePerChannel,  // one input, one output: one instance per channel
    kRefused,             // one input, several outputs: no way to keep both channels apart
};

StereoAudio stereoAudio(const HostedPlugin& instance);

// What `info` says about it: "direct", "one instance per channel" or
// "refused (one input, N outputs): render mono audio through it".
std::string describeStereoAudio(const HostedPlugin& instance);

// The module, whose instances of a mono plug-in are able to run one per
// channel (the others are the backend's own).
std::unique_ptr<PluginModule> withChannelInstances(std::unique_ptr<PluginModule> module);

}  // namespace brimtone::host
