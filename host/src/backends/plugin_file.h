// What the backends that load a plug-in from one file check first, with
// the one-line errors plughost reports.
#pragma once

#include <string>

namespace brimtone::host {

// Throws HostError unless `path` names something that exists and is no
// directory; `kind` says what it should be ("a library").
void requirePluginFile(const std::string& path, const char* kind);

}  // namespace brimtone::host
