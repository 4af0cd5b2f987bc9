// What `info` shows of a VST 2.4 plug-in: what a VST 2.4 host reads from the
// AEffect record and the dispatcher, and the answers to capability strings.
#include <array>
#include <iomanip>
#include <sstream>

#include "backends/vst2_backend.h"
#include "channel_instances.h"
#include "info_layout.h"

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

// The four characters of a unique ID, first character from the most
// significant byte; bytes outside printable ASCII shown as '?'.
std::string fourCharacters(VstInt32 id) {
    const auto bits = static_cast<std::uint32_t>(id);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((bits >> shift) & 0xffu);
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
}

const char* categoryName(VstIntPtr category) {
    static constexpr std::array<const char*, 12> kNames = {
        "unknown",        "effect",     "synth", "analysis",        "mastering", "spatializer",
        "room effect",    "surround effect", "restoration", "offline process", "shell",     "generator"};
    if (category < 0 || category >= static_cast<VstIntPtr>(kNames.size())) return "out of range";
    return kNames[static_cast<std::size_t>(category)];
}

std::vector<std::string> flagNames(VstInt32 flags) {
    static constexpr std::array<std::pair<VstInt32, const char*>, 11> kFlags = {{
        {effFlagsHasEditor, "hasEditor"},
        {effFlagsHasClip, "hasClip"},
        {effFlagsHasVu, "hasVu"},
        {effFlagsCanMono, "canMono"},
        {effFlagsCanReplacing, "canReplacing"},
        {effFlagsProgramChunks, "programChunks"},
        {effFlagsIsSynth, "isSynth"},
        {effFlagsNoSoundInStop, "noSoundInStop"},
        {effFlagsExtIsAsync, "extIsAsync"},
        {effFlagsExtHasBuffer, "extHasBuffer"},
        {effFlagsCanDoubleReplacing, "canDoubleReplacing"},
    }};
    std::vector<std::string> names;
    VstInt32 known = 0;
    for (const auto& [bit, name] : kFlags) {
        known |= bit;
        if (flags & bit) names.emplace_back(name);
    }
    if (flags & ~known) {
        std::ostringstream other;
        other << "other(0x" << std::hex << (flags & ~known) << ")";
        names.push_back(other.str());
    }
    return names;
}

}  // namespace

std::optional<InfoReport> Vst2Plugin::formatReport(const std::string& location,
                                                   const std::vector<std::string>& questions) {
    const AEffect* e = aeffect;

    nlohmann::ordered_json info;
    info["path"] = location;
    info["name"] = name();
    info["vendor"] = vendor();
    info["product"] = text(effGetProductString);
    info["vendorVersion"] = dispatch(effGetVendorVersion);
    info["vstVersion"] = dispatch(effGetVstVersion);
    info["version"] = e->version;
    const VstIntPtr category = dispatch(effGetPlugCategory);
    info["category"] = {{"code", category}, {"name", categoryName(category)}};
    info["uniqueId"] = fourCharacters(e->uniqueID);
    info["uniqueIdValue"] = e->uniqueID;
    info["inputs"] = e->numInputs;
    info["outputs"] = e->numOutputs;
    info["stereoAudio"] = describeStereoAudio(*this);
    info["flags"] = {{"value", e->flags}, {"names", flagNames(e->flags)}};
    info["latency"] = e->initialDelay;
    info["tail"] = tail();
    info["numPrograms"] = e->numPrograms;
    info["programName"] = text(effGetProgramName);
    nlohmann::ordered_json parameters = nlohmann::ordered_json::array();
    for (std::int32_t i = 0; i < e->numParams; ++i) {
        parameters.push_back({{"index", i},
                              {"name", parameterName(i)},
                              {"label", text(effGetParamLabel, i)},
                              {"display", parameterDisplay(i)},
                              {"value", parameterValue(i)},
                              {"automatable", dispatch(effCanBeAutomated, i) == 1}});
    }
    info["parameters"] = parameters;
    nlohmann::ordered_json canDoAnswers = nlohmann::ordered_json::object();
    std::vector<std::string> asked = kCommonCanDo;
    asked.insert(asked.end(), questions.begin(), questions.end());
    for (const std::string& capability : asked) canDoAnswers[capability] = canDoWord(canDo(capability));
    info["canDo"] = canDoAnswers;

    std::ostringstream out;
    layout::row(out, "Plug-in", location);
    layout::row(out, "Name", info["name"].get<std::string>());
    layout::row(out, "Vendor", info["vendor"].get<std::string>());
    layout::row(out, "Product", info["product"].get<std::string>());
    layout::row(out, "Version", std::to_string(info["vendorVersion"].get<VstIntPtr>()) + " (VST " +
                                    std::to_string(info["vstVersion"].get<VstIntPtr>()) + ")");
    layout::row(out, "Category", std::string(categoryName(category)) + " (" + std::to_string(category) + ")");
    layout::row(out, "Unique ID", "'" + fourCharacters(e->uniqueID) + "' (" + hexId(e->uniqueID) + ")");
    layout::row(out, "Inputs", std::to_string(e->numInputs));
    layout::row(out, "Outputs", std::to_string(e->numOutputs));
    layout::row(out, "Stereo audio", info["stereoAudio"].get<std::string>());
    std::string flags = hexId(e->flags);
    for (const std::string& flagName : flagNames(e->flags)) flags += " " + flagName;
    layout::row(out, "Flags", flags);
    layout::row(out, "Latency", std::to_string(e->initialDelay) + " samples");
    layout::row(out, "Tail", std::to_string(tail()) + " samples");
    layout::row(out, "Programs",
                std::to_string(e->numPrograms) + ", current: \"" + info["programName"].get<std::string>() + "\"");
    layout::row(out, "Parameters", std::to_string(e->numParams));
    layout::parameterTable(out, parameters, true);
    out << "Can do\n";
    for (const auto& [capability, answer] : canDoAnswers.items()) {
        out << "  " << std::left << std::setw(22) << capability << answer.get<std::string>() << '\n';
    }
    return InfoReport{out.str(), layout::json(info)};
}

}  // namespace brimtone::host
