// What the backends that load a plug-in from one file check first, with
// the one-line errors plughost reports.
#pragma once

#include <string>

namespace brimtone::host {

// Throws HostError unless `path` names something that exists and is no
// directory; `kind` says what it should be ("a library").
void requirePluginFile(const std::string& path, const char* kind);

// Throws HostError when a plug-in is named after the '#' of a location whose
// format holds one plug-in per file or bundle.
void requireNoPluginId(const std::string& path, const std::string& pluginId);

}  // namespace brimtone::host
