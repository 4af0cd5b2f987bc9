#include "vst2_backend.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "probe.h"

namespace brimtone::host {

namespace {

std::atomic<double> gSampleRate{48000.0};
std::atomic<std::int32_t> gBlockSize{512};

// Answers to audioMasterGetCurrentProcessLevel.
constexpr VstIntPtr kProcessLevelUser = 1;
constexpr VstIntPtr kProcessLevelRealtime = 2;
constexpr VstIntPtr kProcessLevelOffline = 4;

constexpr const char* kHostName = "plughost";

void copyHostString(void* destination, const char* source, std::size_t limit) {
    if (!destination) return;
    auto* out = static_cast<char*>(destination);
    std::strncpy(out, source, limit);
    out[limit] = '\0';
}

}  // namespace

VstIntPtr VSTCALLBACK hostCallback(AEffect* /*effect*/, VstInt32 opcode, VstInt32 /*index*/,
                                   VstIntPtr /*value*/, void* ptr, float /*opt*/) {
    probe::noteHostCall(opcode, opcode == audioMasterGetTime);
    switch (opcode) {
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterGetSampleRate:
            return static_cast<VstIntPtr>(gSampleRate.load());
        case audioMasterGetBlockSize:
            return gBlockSize.load();
        case audioMasterGetVendorString:
        case audioMasterGetProductString:
            copyHostString(ptr, kHostName, kVstMaxVendorStrLen);
            return 1;
        case audioMasterGetVendorVersion:
            return 1000;
        case audioMasterGetLanguage:
            return 1;  // English
        case audioMasterGetCurrentProcessLevel:
            if (offlineRendering()) return kProcessLevelOffline;
            return probe::insideAudioCall() ? kProcessLevelRealtime : kProcessLevelUser;
        default:
            // No time information, no MIDI, no window: "don't know" or "no".
            return 0;
    }
}

Vst2Module::Vst2Module(const std::string& path) : libraryPath(path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw HostError("cannot open plug-in '" + path + "': " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) throw HostError("plug-in '" + path + "' is a directory, not a library");
    // A bare file name would make dlopen search the library path instead.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = ::dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw HostError("cannot load plug-in '" + path + "': " + (why ? why : "unknown reason"));
    }
    void* symbol = ::dlsym(handle, "VSTPluginMain");
    if (!symbol) symbol = ::dlsym(handle, "main");
    if (!symbol) {
        ::dlclose(handle);
        throw HostError("plug-in '" + path + "' has no VST 2.4 entry point (neither VSTPluginMain nor main)");
    }
    entryPoint = reinterpret_cast<VstPluginMainProc>(symbol);
}

AEffect* Vst2Module::createEffect() const {
    AEffect* effect = entryPoint(&hostCallback);
    if (!effect) throw HostError("plug-in '" + libraryPath + "' returned no instance (null AEffect)");
    if (effect->magic != kEffectMagic) {
        throw HostError("plug-in '" + libraryPath + "' returned a record without the VST magic 'VstP'");
    }
    return effect;
}

std::unique_ptr<HostedPlugin> Vst2Module::createInstance() const { return std::make_unique<Vst2Plugin>(*this); }

Vst2Plugin::Vst2Plugin(const Vst2Module& module) : aeffect(module.createEffect()) {}

Vst2Plugin::~Vst2Plugin() { close(); }

VstIntPtr Vst2Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const {
    return aeffect->dispatcher(aeffect, opcode, index, value, ptr, opt);
}

std::string Vst2Plugin::version() const { return std::to_string(dispatch(effGetVendorVersion)); }

void Vst2Plugin::prepare(double sampleRate, std::int32_t blockSize) {
    gSampleRate = sampleRate;
    gBlockSize = blockSize;
    if (!opened) dispatch(effOpen);
    opened = true;
    if (sampleRate != preparedRate) dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    preparedRate = sampleRate;
    dispatch(effSetBlockSize, 0, blockSize);
}

void Vst2Plugin::start() {
    if (running) return;
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    running = true;
}

void Vst2Plugin::stop() {
    if (!running) return;
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    running = false;
}

void Vst2Plugin::close() {
    if (!aeffect) return;
    stop();
    dispatch(effClose);
    aeffect = nullptr;
}

bool Vst2Plugin::supportsPrecision(int bits) const {
    if (bits == 64) return hasFlag(effFlagsCanDoubleReplacing) && aeffect->processDoubleReplacing;
    return hasFlag(effFlagsCanReplacing) && aeffect->processReplacing;
}

std::string Vst2Plugin::text(VstInt32 opcode, VstInt32 index) const {
    // Far larger than any limit: some plug-ins write past the documented size.
    std::array<char, 512> buffer{};
    dispatch(opcode, index, 0, buffer.data());
    buffer.back() = '\0';
    return std::string(buffer.data());
}

VstIntPtr Vst2Plugin::canDo(const std::string& capability) const {
    std::vector<char> copy(capability.begin(), capability.end());
    copy.push_back('\0');
    return dispatch(effCanDo, 0, 0, copy.data());
}

std::vector<std::uint8_t> Vst2Plugin::chunk(bool preset) const {
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || !data) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

void Vst2Plugin::setChunk(std::vector<std::uint8_t> bytes, bool preset) const {
    dispatch(effSetChunk, preset ? 1 : 0, static_cast<VstIntPtr>(bytes.size()), bytes.data());
}

std::vector<std::uint8_t> Vst2Plugin::saveState() {
    if (hasFlag(effFlagsProgramChunks)) return chunk(false);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(numParameters(), 0)) * sizeof(float));
    for (std::int32_t i = 0; i < numParameters(); ++i) {
        const float value = parameterValue(i);
        std::memcpy(bytes.data() + static_cast<std::size_t>(i) * sizeof(float), &value, sizeof value);
    }
    return bytes;
}

bool Vst2Plugin::loadState(const std::vector<std::uint8_t>& bytes) {
    if (hasFlag(effFlagsProgramChunks)) {
        setChunk(bytes, false);
        return true;
    }
    if (bytes.size() != static_cast<std::size_t>(std::max(numParameters(), 0)) * sizeof(float)) return false;
    for (std::int32_t i = 0; i < numParameters(); ++i) {
        float value = 0.0f;
        std::memcpy(&value, bytes.data() + static_cast<std::size_t>(i) * sizeof(float), sizeof value);
        setParameter(i, value);
    }
    return true;
}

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

namespace {
std::unique_ptr<PluginModule> openVst2(const std::string& path) { return std::make_unique<Vst2Module>(path); }
}  // namespace

extern const Backend kVst2Backend;
const Backend kVst2Backend = {"VST 2.4", &openVst2};

}  // namespace brimtone::host
