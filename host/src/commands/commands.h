// The four subcommands of plughost. Each returns the process exit status and
// throws HostError for a one-line failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimtone::host {

struct InfoOptions {
    std::string plugin;
    bool json = false;
    std::vector<std::string> extraCanDo;
};
int runInfo(const InfoOptions& options);

struct RenderOptions {
    std::string plugin;
    std::string input;   // empty: the built-in demo
    std::string output;
    std::vector<std::string> settings;  // NAME_OR_INDEX=VALUE
    std::vector<std::string> automation;  // FRAME:NAME_OR_INDEX=VALUE, at the block starting at FRAME
    std::int32_t blockSize = 512;
    int precision = 32;
    bool floatFormat = false;
    bool pcm24Format = false;
    std::string plot;
    // Keep the frames a plug-in delays its output by at the start; by
    // default they are dropped and the input is followed by as much silence,
    // so the output lines up with the input and is as long.
    bool keepLatency = false;
};
int runRender(const RenderOptions& options);

struct ValidateOptions {
    std::string plugin;
    int timeoutSeconds = 120;
};
int runValidate(const ValidateOptions& options);

struct BenchOptions {
    std::vector<std::string> plugins;
    std::int32_t blockSize = 512;
    int precision = 32;
    int rounds = 2000;
};
int runBench(const BenchOptions& options);

// The checks render and bench make of --block and --precision.
void requireBlockSize(std::int32_t blockSize);
void requirePrecision(int precision);

}  // namespace brimtone::host
