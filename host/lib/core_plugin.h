// Brimtone and Brimtone Steady hosted in-process: the plug-in core itself
// behind the host's view of a plug-in, with no module or format in between.
// It renders the same bits as every format's module (they all wrap this
// core), so the Python module processes arrays through it without loading a
// plug-in file.
#pragma once

#include <memory>

#include "core/plugin_identity.h"
#include "hosted_plugin.h"

namespace brimtone::host {

// A new instance of `identity` (Brimtone or Brimtone Steady). Its noise
// generators are seeded from the calling thread's draw source, so the first
// instance made on a thread renders what a host's first instance renders.
// Mono layouts as VST3 and CLAP offer them; prepare() and start() return the
// sound to where the instance started, as CLAP's activate does.
std::unique_ptr<HostedPlugin> createCorePlugin(const PluginIdentity& identity);

}  // namespace brimtone::host
