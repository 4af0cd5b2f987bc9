// The validator's checks: each drives fresh instances of one plug-in
// module and says whether the plug-in did what hosts rely on. Which checks
// apply, and what they are called, follows from the capabilities the
// backend gives the module.
#pragma once

#include <string>
#include <vector>

#include "hosted_plugin.h"

namespace brimtone::host::validation {

enum class Status { kPass, kFail, kSkip };

struct CheckResult {
    Status status;
    std::string detail;
};

struct Check {
    std::string name;
    CheckResult (*run)(const PluginModule& library);
};

// The checks for a module with these capabilities, in the order they run.
std::vector<Check> checksFor(const Capabilities& capabilities);

}  // namespace brimtone::host::validation
