// The four subcommands of plughost. Each returns the process exit status and
// throws HostError for a one-line failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/file_render.h"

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
    std::string plot;
    // A CSV of the plug-in's gain meter and the output's peak, a row per
    // process call.
    std::string meter;
    // Print the input's and output's loudness (always for the demo).
    bool loudness = false;
    FileRenderOptions render;
};
int runRender(const RenderOptions& options);

struct ValidateOptions {
    std::string plugin;
    int timeoutSeconds = 120;
};
int runValidate(const ValidateOptions& options);

struct EditOptions {
    std::string plugin;
    std::string input;  // empty: the built-in demo
    std::string out;    // where the output goes, or nowhere
    std::int32_t blockSize = 512;
    double scale = 0.0;    // 0: the desktop's
    double seconds = 0.0;  // 0: until the window is closed
};
int runEdit(const EditOptions& options);

struct BenchOptions {
    std::vector<std::string> plugins;
    std::int32_t blockSize = 512;
    int precision = 32;
    int rounds = 2000;
};
int runBench(const BenchOptions& options);

}  // namespace brimtone::host
