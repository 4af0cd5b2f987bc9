#include "backends/vst2_backend.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "backends/plugin_file.h"

namespace brimtone::host {

namespace vst2host = hostkit::vst2host;

Vst2Module::Vst2Module(const std::string& path) : libraryPath(path) {
    requirePluginFile(path, "a library");
    library = std::make_unique<vst2host::Library>(path);
    if (!library->loaded()) throw HostError("cannot load plug-in '" + path + "': " + library->error());
    if (library->entryPoint() == nullptr) {
        throw HostError("plug-in '" + path + "' has no VST 2.4 entry point (neither VSTPluginMain nor main)");
    }
    // Loaded for the life of the process.
    library->module().keepLoaded();
}

Capabilities Vst2Module::capabilities() const {
    Capabilities caps;
    caps.parametersFromAnyThread = true;
    caps.observesHostCalls = true;
    caps.closeCall = "effClose";
    caps.stateNoun = "chunk";
    caps.stateCall = "effGetChunk";
    return caps;
}

AEffect* Vst2Module::createEffect(vst2host::HostContext& context) const {
    AEffect* effect = library->create(context);
    if (!effect) throw HostError("plug-in '" + libraryPath + "' returned no instance (null AEffect)");
    if (effect->magic != kEffectMagic) {
        throw HostError("plug-in '" + libraryPath + "' returned a record without the VST magic 'VstP'");
    }
    return effect;
}

std::unique_ptr<HostedPlugin> Vst2Module::createInstance(const ProcessSetup& setup) const {
    return std::make_unique<Vst2Plugin>(*this, setup);
}

namespace {

std::unique_ptr<vst2host::HostContext> plughostContext() {
    auto context = std::make_unique<vst2host::HostContext>();
    context->hostName = "plughost";
    return context;
}

}  // namespace

Vst2Plugin::Vst2Plugin(const Vst2Module& module, const ProcessSetup& setup)
    : context(plughostContext()), aeffect(module.createEffect(*context)), formatCaps(module.capabilities()) {
    // Opened at once, as VST 2.4 hosts open an instance straight after the
    // entry point makes it: plug-ins may set up their parameters only then
    // (Debian's DPF-built plug-ins read every parameter as 0 before it).
    context->sampleRate = setup.sampleRate;
    context->blockSize = setup.maxBlockSize;
    context->offline = setup.offline;
    dispatch(effOpen);
}

Vst2Plugin::~Vst2Plugin() { close(); }

VstIntPtr Vst2Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const {
    return vst2host::dispatch(aeffect, opcode, index, value, ptr, opt);
}

std::string Vst2Plugin::version() const { return std::to_string(dispatch(effGetVendorVersion)); }

Capabilities Vst2Plugin::capabilities() const {
    Capabilities caps = formatCaps;
    // Without chunks a VST 2.4 plug-in is saved as its parameter values.
    caps.stateAsParameterValues = !hasFlag(effFlagsProgramChunks);
    caps.presetState = !caps.stateAsParameterValues;
    return caps;
}

void Vst2Plugin::prepare(const ProcessSetup& setup) {
    context->sampleRate = setup.sampleRate;
    context->blockSize = setup.maxBlockSize;
    context->offline = setup.offline;
    if (setup.sampleRate != preparedRate) dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(setup.sampleRate));
    preparedRate = setup.sampleRate;
    dispatch(effSetBlockSize, 0, setup.maxBlockSize);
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

HostCallCounts Vst2Plugin::takeAudioCallHostCalls() {
    HostCallCounts counts;
    counts.calls = context->audioHostCalls.exchange(0);
    counts.timeQueries = context->audioTimeQueries.exchange(0);
    counts.firstOpcode = context->firstAudioHostOpcode.exchange(-1);
    return counts;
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

namespace {
std::unique_ptr<PluginModule> openVst2(const std::string& path, const std::string& pluginId) {
    requireNoPluginId(path, pluginId);
    return std::make_unique<Vst2Module>(path);
}
}  // namespace

extern const Backend kVst2Backend;
const Backend kVst2Backend = {"VST 2.4", &openVst2};

}  // namespace brimtone::host
