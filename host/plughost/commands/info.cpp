#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "channel_instances.h"
#include "commands/commands.h"
#include "hosted_plugin.h"
#include "info_layout.h"

namespace brimtone::host {

namespace {

// What every format tells: identity, channels, precisions, parameters, and
// the backend's own facts.
InfoReport describe(const std::string& location, HostedPlugin& instance) {
    nlohmann::ordered_json info;
    info["path"] = location;
    info["format"] = instance.formatName();
    info["name"] = instance.name();
    info["vendor"] = instance.vendor();
    info["version"] = instance.version();
    info["inputs"] = instance.numInputs();
    info["outputs"] = instance.numOutputs();
    info["stereoAudio"] = describeStereoAudio(instance);
    nlohmann::ordered_json precisions = nlohmann::ordered_json::array();
    for (const int bits : {32, 64}) {
        if (instance.supportsPrecision(bits)) precisions.push_back(bits);
    }
    info["precisions"] = precisions;
    info["latency"] = instance.latency();
    info["tail"] = instance.tail();
    nlohmann::ordered_json parameters = nlohmann::ordered_json::array();
    for (std::int32_t i = 0; i < instance.numParameters(); ++i) {
        parameters.push_back({{"index", i},
                              {"name", instance.parameterName(i)},
                              {"display", instance.parameterDisplay(i)},
                              {"value", instance.parameterValue(i)}});
    }
    info["parameters"] = parameters;
    const auto details = instance.details();
    nlohmann::ordered_json detailJson = nlohmann::ordered_json::array();
    for (const auto& [label, text] : details) detailJson.push_back({{"label", label}, {"text", text}});
    info["details"] = detailJson;

    std::ostringstream out;
    layout::row(out, "Plug-in", location);
    layout::row(out, "Format", instance.formatName());
    layout::row(out, "Name", info["name"].get<std::string>());
    layout::row(out, "Vendor", info["vendor"].get<std::string>());
    layout::row(out, "Version", info["version"].get<std::string>());
    layout::row(out, "Inputs", std::to_string(instance.numInputs()));
    layout::row(out, "Outputs", std::to_string(instance.numOutputs()));
    layout::row(out, "Stereo audio", info["stereoAudio"].get<std::string>());
    std::string bits;
    for (const auto& b : precisions) bits += (bits.empty() ? "" : ", ") + std::to_string(b.get<int>()) + "-bit";
    layout::row(out, "Precision", bits.empty() ? "none" : bits);
    layout::row(out, "Latency", std::to_string(info["latency"].get<std::uint32_t>()) + " samples");
    layout::row(out, "Tail", std::to_string(info["tail"].get<std::uint32_t>()) + " samples");
    for (const auto& [label, text] : details) layout::row(out, label, text);
    layout::row(out, "Parameters", std::to_string(parameters.size()));
    layout::parameterTable(out, parameters, false);
    return InfoReport{out.str(), layout::json(info)};
}

}  // namespace

int runInfo(const InfoOptions& options) {
    const auto module = openPlugin(options.plugin);
    const auto instance = module->createInstance();
    ProcessSetup setup;
    setup.sampleRate = 48000.0;
    setup.maxBlockSize = 512;
    instance->prepare(setup);
    std::optional<InfoReport> report = instance->formatReport(options.plugin, options.extraCanDo);
    if (!report) {
        if (!options.extraCanDo.empty()) {
            throw HostError("--can-do is a VST 2.4 question; " + instance->formatName() + " has no such strings");
        }
        report = describe(options.plugin, *instance);
    }
    instance->close();
    if (options.json) {
        std::cout << report->json << '\n';
    } else {
        std::cout << report->text;
    }
    return 0;
}

}  // namespace brimtone::host
