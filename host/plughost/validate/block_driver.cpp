#include "validate/block_driver.h"

#include <exception>
#include <thread>

namespace brimtone::host::validation {

std::vector<int> precisionsOf(const HostedPlugin& instance) {
    std::vector<int> bits;
    if (instance.supportsPrecision(32)) bits.push_back(32);
    if (instance.supportsPrecision(64)) bits.push_back(64);
    return bits;
}

std::unique_ptr<HostedPlugin> createOnFreshThread(const PluginModule& library) {
    std::unique_ptr<HostedPlugin> instance;
    std::exception_ptr error;
    std::thread([&] {
        try {
            instance = library.createInstance();
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    if (error) std::rethrow_exception(error);
    return instance;
}

std::string describe(int bits, double rate, std::size_t block) {
    std::ostringstream out;
    out << bits << "-bit, " << rate << " Hz, block " << block;
    return out.str();
}

ProcessSetup realTime(double sampleRate, std::int32_t maxBlockSize) {
    ProcessSetup setup;
    setup.sampleRate = sampleRate;
    setup.maxBlockSize = maxBlockSize;
    setup.offline = false;
    return setup;
}

}  // namespace brimtone::host::validation
