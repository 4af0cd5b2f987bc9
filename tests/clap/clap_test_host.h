// The CLAP host of the tests: the host kit's (hostkit/clap_host.h) under the
// tests' own host record, creating Brimtone's plug-in.
#pragma once

#include "hostkit/clap_host.h"

namespace brimtone::test {

namespace clap = brimtone::clap;

using ClapModule = hostkit::claphost::Module;
using hostkit::claphost::droppingOutput;
using hostkit::claphost::EventList;
using hostkit::claphost::MemoryInputStream;
using hostkit::claphost::MemoryOutputStream;
using hostkit::claphost::processBlock;
using hostkit::claphost::StreamScript;

inline constexpr char kClapPluginId[] = "com.marrowlynx.brimtone";

// The host record: it offers no extensions and ignores requests.
inline const clap::Host* testHost() {
    static const clap::Host host = hostkit::claphost::hostRecord("brimtone-tests", "1.0");
    return &host;
}

// One instance of Brimtone with its extensions, destroyed with this object.
class ClapInstance : public hostkit::claphost::Instance {
public:
    explicit ClapInstance(const ClapModule& module) : Instance(module, testHost(), kClapPluginId) {}

    double dryWet() const {
        double value = -1.0;
        params->getValue(plugin, 0, &value);
        return value;
    }
};

}  // namespace brimtone::test
