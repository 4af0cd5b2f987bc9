// Runs one check in a child process, so that a crash or a hang in the
// plug-in becomes a failed check instead of the end of the report.
#pragma once

#include "validate/checks.h"

namespace brimtone::host::validation {

// Fails the check when the child crashes, hangs beyond `timeoutSeconds` or
// ends without a result. Throws HostError when no child can be started.
CheckResult runIsolated(const Check& check, const PluginModule& library, int timeoutSeconds);

}  // namespace brimtone::host::validation
