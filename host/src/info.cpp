#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "vst2_backend.h"

namespace brimtone::host {

namespace {

// The capability strings hosts commonly ask about.
const std::vector<std::string> kCommonCanDo = {
    "sendVstEvents",   "sendVstMidiEvent", "receiveVstEvents", "receiveVstMidiEvent",
    "receiveVstTimeInfo", "offline",       "midiProgramNames", "bypass",
    "plugAsChannelInsert", "plugAsSend",   "mixDryWet",        "noRealTime",
    "multipass",       "metapass",         "1in1out",          "1in2out",
    "2in1out",         "2in2out",          "2in4out",          "4in2out",
    "4in4out",         "4in8out",          "8in4out",          "8in8out",
};

const char* canDoWord(VstIntPtr answer) {
    if (answer > 0) return "yes";
    if (answer < 0) return "no";
    return "don't know";
}

std::string hexId(VstInt32 id) {
    std::ostringstream out;
    out << "0x" << std::hex << std::setw(8) << std::setfill('0') << static_cast<std::uint32_t>(id);
    return out.str();
}

// What a VST 2.4 host reads from the AEffect record and the dispatcher.
int describeVst2(const InfoOptions& options, Vst2Plugin& instance) {
    const AEffect* e = instance.effect();

    nlohmann::ordered_json info;
    info["path"] = options.plugin;
    info["name"] = instance.name();
    info["vendor"] = instance.vendor();
    info["product"] = instance.productString();
    info["vendorVersion"] = instance.dispatch(effGetVendorVersion);
    info["vstVersion"] = instance.dispatch(effGetVstVersion);
    info["version"] = e->version;
    const VstIntPtr category = instance.dispatch(effGetPlugCategory);
    info["category"] = {{"code", category}, {"name", categoryName(category)}};
    info["uniqueId"] = fourCharacters(e->uniqueID);
    info["uniqueIdValue"] = e->uniqueID;
    info["inputs"] = e->numInputs;
    info["outputs"] = e->numOutputs;
    info["flags"] = {{"value", e->flags}, {"names", flagNames(e->flags)}};
    info["latency"] = e->initialDelay;
    info["numPrograms"] = e->numPrograms;
    info["programName"] = instance.programName();
    nlohmann::ordered_json parameters = nlohmann::ordered_json::array();
    for (std::int32_t i = 0; i < e->numParams; ++i) {
        parameters.push_back({{"index", i},
                              {"name", instance.parameterName(i)},
                              {"label", instance.parameterLabel(i)},
                              {"display", instance.parameterDisplay(i)},
                              {"value", instance.parameterValue(i)},
                              {"automatable", instance.dispatch(effCanBeAutomated, i) == 1}});
    }
    info["parameters"] = parameters;
    nlohmann::ordered_json canDo = nlohmann::ordered_json::object();
    std::vector<std::string> asked = kCommonCanDo;
    asked.insert(asked.end(), options.extraCanDo.begin(), options.extraCanDo.end());
    for (const std::string& capability : asked) canDo[capability] = canDoWord(instance.canDo(capability));
    info["canDo"] = canDo;
    instance.close();

    // Plug-in texts are arbitrary bytes; keep invalid UTF-8 from failing.
    if (options.json) {
        std::cout << info.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }

    std::ostringstream out;
    const auto row = [&out](const char* key, const std::string& value) {
        out << std::left << std::setw(14) << key << value << '\n';
    };
    row("Plug-in", options.plugin);
    row("Name", info["name"].get<std::string>());
    row("Vendor", info["vendor"].get<std::string>());
    row("Product", info["product"].get<std::string>());
    row("Version", std::to_string(info["vendorVersion"].get<VstIntPtr>()) + " (VST " +
                       std::to_string(info["vstVersion"].get<VstIntPtr>()) + ")");
    row("Category", std::string(categoryName(category)) + " (" + std::to_string(category) + ")");
    row("Unique ID", "'" + fourCharacters(e->uniqueID) + "' (" + hexId(e->uniqueID) + ")");
    row("Inputs", std::to_string(e->numInputs));
    row("Outputs", std::to_string(e->numOutputs));
    std::string flags = hexId(e->flags);
    for (const std::string& name : flagNames(e->flags)) flags += " " + name;
    row("Flags", flags);
    row("Latency", std::to_string(e->initialDelay) + " samples");
    row("Programs", std::to_string(e->numPrograms) + ", current: \"" + info["programName"].get<std::string>() + "\"");
    row("Parameters", std::to_string(e->numParams));
    std::size_t nameWidth = 4;
    for (const auto& p : parameters) nameWidth = std::max(nameWidth, p["name"].get<std::string>().size());
    for (const auto& p : parameters) {
        out << "  " << std::right << std::setw(3) << p["index"].get<int>() << "  " << std::left
            << std::setw(static_cast<int>(nameWidth)) << p["name"].get<std::string>() << "  " << std::setw(10)
            << p["display"].get<std::string>() << ' ' << std::setw(8) << p["label"].get<std::string>()
            << " value " << p["value"].get<float>() << '\n';
    }
    out << "Can do\n";
    for (const auto& [capability, answer] : canDo.items()) {
        out << "  " << std::left << std::setw(22) << capability << answer.get<std::string>() << '\n';
    }
    std::cout << out.str();
    return 0;
}

// What every format tells: identity, channels, precisions, parameters, and
// the backend's own facts.
int describe(const InfoOptions& options, HostedPlugin& instance) {
    nlohmann::ordered_json info;
    info["path"] = options.plugin;
    info["format"] = instance.formatName();
    info["name"] = instance.name();
    info["vendor"] = instance.vendor();
    info["version"] = instance.version();
    info["inputs"] = instance.numInputs();
    info["outputs"] = instance.numOutputs();
    nlohmann::ordered_json precisions = nlohmann::ordered_json::array();
    for (const int bits : {32, 64}) {
        if (instance.supportsPrecision(bits)) precisions.push_back(bits);
    }
    info["precisions"] = precisions;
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
    instance.close();

    if (options.json) {
        std::cout << info.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    std::ostringstream out;
    const auto row = [&out](const std::string& key, const std::string& value) {
        out << std::left << std::setw(14) << key << value << '\n';
    };
    row("Plug-in", options.plugin);
    row("Format", instance.formatName());
    row("Name", info["name"].get<std::string>());
    row("Vendor", info["vendor"].get<std::string>());
    row("Version", info["version"].get<std::string>());
    row("Inputs", std::to_string(instance.numInputs()));
    row("Outputs", std::to_string(instance.numOutputs()));
    std::string bits;
    for (const auto& b : precisions) bits += (bits.empty() ? "" : ", ") + std::to_string(b.get<int>()) + "-bit";
    row("Precision", bits.empty() ? "none" : bits);
    for (const auto& [label, text] : details) row(label, text);
    row("Parameters", std::to_string(parameters.size()));
    std::size_t nameWidth = 4;
    for (const auto& p : parameters) nameWidth = std::max(nameWidth, p["name"].get<std::string>().size());
    for (const auto& p : parameters) {
        out << "  " << std::right << std::setw(3) << p["index"].get<int>() << "  " << std::left
            << std::setw(static_cast<int>(nameWidth)) << p["name"].get<std::string>() << "  " << std::setw(10)
            << p["display"].get<std::string>() << " value " << p["value"].get<float>() << '\n';
    }
    std::cout << out.str();
    return 0;
}

}  // namespace

int runInfo(const InfoOptions& options) {
    const auto module = openPlugin(options.plugin);
    const auto instance = module->createInstance();
    instance->prepare(48000.0, 512);
    if (auto* vst2 = dynamic_cast<Vst2Plugin*>(instance.get())) return describeVst2(options, *vst2);
    if (!options.extraCanDo.empty()) throw HostError("--can-do is a VST 2.4 question; " + instance->formatName() + " has no such strings");
    return describe(options, *instance);
}

}  // namespace brimtone::host
