// A whole render from the outside in: an instance set up for its source,
// parameters set, the source rendered into a file that appears only once it
// is complete. plughost's render command and the Python module's batch both
// render files through this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hosted_plugin.h"
#include "render/render_loop.h"

namespace brimtone::host {

// The setup a render of a source at `sampleRate` in blocks of up to
// `blockSize` prepares its instance for: offline. Create the instance for it
// (PluginModule::createInstance), so that preparing it keeps that instance.
ProcessSetup renderSetup(double sampleRate, std::int32_t blockSize);

// Sets up a new instance (created, not yet prepared) to render a source of
// `channels` channels at `sampleRate` offline, in blocks of up to
// `blockSize`: a mono source goes through a mono layout where the plug-in
// offers one (otherwise its channel feeds every input); a stereo source
// through a mono plug-in (one input, one output) goes through one instance
// per channel. `label` names the plug-in in the errors. Throws HostError
// when the plug-in has no outputs, takes one input and gives several (it
// cannot keep a stereo source's channels apart) or does not process in
// `precision` bits.
void prepareForSource(HostedPlugin& instance, const std::string& label, int channels, double sampleRate,
                      int precision, std::int32_t blockSize);

struct FileRenderOptions {
    std::vector<std::string> settings;    // NAME_OR_INDEX=VALUE
    std::vector<std::string> automation;  // FRAME:NAME_OR_INDEX=VALUE, at the block starting at FRAME
    std::int32_t blockSize = 512;
    int precision = 32;
    // Write a 32-bit float WAV whatever the source is (a source that is no
    // file gives a 24-bit WAV otherwise).
    bool floatFormat = false;
    // Write a 24-bit WAV whatever the source is.
    bool pcm24Format = false;
    // Keep the frames the plug-in delays its output by at the start; by
    // default they are dropped and the input is followed by as much silence,
    // so the output lines up with the input and is as long.
    bool keepLatency = false;
};

struct FileRenderResult {
    std::int64_t frames = 0;  // of input rendered, as many as the output holds unless the latency was kept
    int sampleRate = 0;
    int channels = 0;  // of the output
};

// Renders `source` through `instance` (created, not yet prepared) into the
// file `output`, in the source's format. `beforeCommit` runs once the audio
// is rendered, before the output takes its name: what it throws leaves no
// output. Throws HostError.
FileRenderResult renderToFile(HostedPlugin& instance, const std::string& label, AudioSource& source,
                              const std::string& output, const FileRenderOptions& options,
                              RenderObserver* observer = nullptr, const std::function<void()>& beforeCommit = {});

}  // namespace brimtone::host
