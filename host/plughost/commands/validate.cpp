// plughost validate: every check that applies to the plug-in, each in a
// child process of its own, and the report.
#include <iostream>

#include "commands/commands.h"
#include "hosted_plugin.h"
#include "validate/checks.h"
#include "validate/isolated_run.h"

namespace brimtone::host {

using validation::Check;
using validation::CheckResult;
using validation::Status;

int runValidate(const ValidateOptions& options) {
    if (options.timeoutSeconds < 1) throw HostError("bad --timeout: use at least 1 second");
    const auto module = openPlugin(options.plugin);
    const PluginModule& library = *module;
    std::cout << "Validating " << options.plugin << '\n';
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const Check& check : validation::checksFor(library.capabilities())) {
        const CheckResult result = runIsolated(check, library, options.timeoutSeconds);
        const char* word = result.status == Status::kPass ? "PASS" : result.status == Status::kSkip ? "SKIP" : "FAIL";
        (result.status == Status::kPass ? passed : result.status == Status::kSkip ? skipped : failed) += 1;
        std::cout << "  " << word << "  " << check.name << ": " << result.detail << '\n' << std::flush;
    }
    std::cout << (failed ? "FAILED" : "PASSED") << ": " << passed << " passed, " << failed << " failed, " << skipped
              << " skipped\n";
    return failed ? 1 : 0;
}

}  // namespace brimtone::host
