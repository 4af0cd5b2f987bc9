// The CLAP backend: loads a .clap module through clap_entry, creates the
// factory's first plug-in and drives it through the audio-ports, params and
// state extensions. Parameter changes are sent as events: with the next
// block while processing runs (the block renders with the last one, as a
// VST 2.4 setParameter before processReplacing), through params.flush
// otherwise.
#include <dlfcn.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

#include "clap/interface/clap_abi.h"
#include "hosted_plugin.h"

namespace brimtone::host {

namespace {

namespace clap = brimtone::clap;

const clap::Host kClapHost{clap::kAbiVersion,
                           nullptr,
                           "plughost",
                           "marrowlynx",
                           "",
                           "1.0",
                           [](const clap::Host*, const char*) -> const void* { return nullptr; },
                           [](const clap::Host*) {},
                           [](const clap::Host*) {},
                           [](const clap::Host*) {}};

// Parameter value events for one block, in storage that never grows on the
// audio thread.
class PendingEvents {
public:
    static constexpr std::size_t kCapacity = 64;

    PendingEvents() {
        list.context = this;
        list.size = [](const clap::InputEvents* l) {
            return static_cast<std::uint32_t>(static_cast<const PendingEvents*>(l->context)->count);
        };
        list.get = [](const clap::InputEvents* l, std::uint32_t i) -> const clap::EventHeader* {
            const auto* self = static_cast<const PendingEvents*>(l->context);
            return i < self->count ? &self->events[i].header : nullptr;
        };
    }
    PendingEvents(const PendingEvents&) = delete;
    PendingEvents& operator=(const PendingEvents&) = delete;

    // False when the block already carries kCapacity events.
    bool add(clap::Id id, void* cookie, double value) {
        if (count == kCapacity) return false;
        clap::ParamValueEvent& e = events[count++];
        e = clap::ParamValueEvent{};
        e.header = {sizeof e, 0, clap::kCoreEventSpace, clap::kEventParamValue, 0};
        e.paramId = id;
        e.cookie = cookie;
        e.noteId = -1;
        e.portIndex = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        return true;
    }
    void clear() { count = 0; }
    bool empty() const { return count == 0; }
    const clap::InputEvents* get() const { return &list; }

private:
    clap::InputEvents list{};
    std::array<clap::ParamValueEvent, kCapacity> events{};
    std::size_t count = 0;
};

const clap::OutputEvents kDropEvents{nullptr, [](const clap::OutputEvents*, const clap::EventHeader*) { return true; }};

class ClapModule : public PluginModule {
public:
    explicit ClapModule(const std::string& path) : modulePath(path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            throw HostError("cannot open plug-in '" + path + "': " + std::strerror(errno));
        }
        if (S_ISDIR(info.st_mode)) throw HostError("plug-in '" + path + "' is a directory, not a CLAP module");
        const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
        void* handle = ::dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            throw HostError("cannot load plug-in '" + path + "': " + (why ? why : "unknown reason"));
        }
        entry = static_cast<const clap::PluginEntry*>(::dlsym(handle, clap::kEntrySymbol));
        if (!entry) throw HostError("plug-in '" + path + "' has no CLAP entry (clap_entry)");
        if (!clap::versionCompatible(entry->clapVersion)) {
            throw HostError("plug-in '" + path + "' has an incompatible CLAP version " +
                            std::to_string(entry->clapVersion.major) + "." + std::to_string(entry->clapVersion.minor));
        }
        if (!entry->init || !entry->getFactory || !entry->init(path.c_str())) {
            throw HostError("plug-in '" + path + "': clap_entry.init failed");
        }
        // The module stays loaded and initialised for the life of the process.
        factory = static_cast<const clap::PluginFactory*>(entry->getFactory(clap::kPluginFactoryId));
        if (!factory || factory->pluginCount(factory) == 0) {
            throw HostError("plug-in '" + path + "' offers no CLAP plug-in factory or no plug-in in it");
        }
        descriptor = factory->descriptor(factory, 0);
        if (!descriptor || !descriptor->id) throw HostError("plug-in '" + path + "' has no descriptor for its plug-in");
    }

    const std::string& path() const noexcept override { return modulePath; }
    std::string formatName() const override { return "CLAP"; }
    std::unique_ptr<HostedPlugin> createInstance() const override;

    const clap::PluginFactory* factory = nullptr;
    const clap::PluginDescriptor* descriptor = nullptr;
    const clap::PluginEntry* entry = nullptr;

private:
    std::string modulePath;
};

std::string textOrEmpty(const char* text) { return text ? text : ""; }

class ClapPlugin : public HostedPlugin {
public:
    explicit ClapPlugin(const ClapModule& module) : descriptor(module.descriptor) {
        plugin = module.factory->createPlugin(module.factory, &kClapHost, descriptor->id);
        if (!plugin) throw HostError("plug-in '" + module.path() + "' created no instance of " + descriptor->id);
        if (!plugin->init(plugin)) {
            plugin->destroy(plugin);
            throw HostError("plug-in '" + module.path() + "': init failed");
        }
        ports = static_cast<const clap::PluginAudioPorts*>(plugin->getExtension(plugin, clap::kExtAudioPorts));
        params = static_cast<const clap::PluginParams*>(plugin->getExtension(plugin, clap::kExtParams));
        state = static_cast<const clap::PluginState*>(plugin->getExtension(plugin, clap::kExtState));
        if (params) {
            const std::uint32_t count = params->count(plugin);
            for (std::uint32_t i = 0; i < count; ++i) {
                clap::ParamInfo info{};
                if (params->getInfo(plugin, i, &info)) infos.push_back(info);
            }
        }
        inputChannels = channelsOf(true);
        outputChannels = channelsOf(false);
    }
    ~ClapPlugin() override { close(); }

    std::string name() const override { return textOrEmpty(descriptor->name); }
    std::string vendor() const override { return textOrEmpty(descriptor->vendor); }
    std::string formatName() const override { return "CLAP"; }
    std::string version() const override { return textOrEmpty(descriptor->version); }
    std::int32_t numInputs() const override { return inputChannels; }
    std::int32_t numOutputs() const override { return outputChannels; }
    std::int32_t numParameters() const override { return static_cast<std::int32_t>(infos.size()); }

    std::string parameterName(std::int32_t index) const override {
        return valid(index) ? std::string(infos[static_cast<std::size_t>(index)].name) : std::string();
    }
    float parameterValue(std::int32_t index) const override {
        if (!valid(index)) return 0.0f;
        const clap::ParamInfo& info = infos[static_cast<std::size_t>(index)];
        double plain = info.minValue;
        params->getValue(plugin, info.id, &plain);
        return static_cast<float>(normalised(info, plain));
    }
    std::string parameterDisplay(std::int32_t index) const override {
        if (!valid(index)) return {};
        const clap::ParamInfo& info = infos[static_cast<std::size_t>(index)];
        double plain = info.minValue;
        params->getValue(plugin, info.id, &plain);
        std::array<char, 256> text{};
        if (!params->valueToText(plugin, info.id, plain, text.data(), static_cast<std::uint32_t>(text.size()))) {
            return {};
        }
        text.back() = '\0';
        return text.data();
    }
    void setParameter(std::int32_t index, float value) override {
        if (!valid(index)) return;
        const clap::ParamInfo& info = infos[static_cast<std::size_t>(index)];
        const double plain = info.minValue + static_cast<double>(value) * (info.maxValue - info.minValue);
        if (!pending.add(info.id, info.cookie, plain) || !processing) flushPending();
    }

    bool supportsPrecision(int bits) const override {
        if (bits == 32) return true;
        if (bits != 64 || !ports) return false;
        for (bool isInput : {true, false}) {
            const std::uint32_t count = ports->count(plugin, isInput);
            for (std::uint32_t i = 0; i < count; ++i) {
                clap::AudioPortInfo info{};
                if (!ports->get(plugin, i, isInput, &info) || (info.flags & clap::kAudioPortSupports64Bits) == 0) {
                    return false;
                }
            }
        }
        return true;
    }

    void prepare(double sampleRate, std::int32_t maxBlockSize) override {
        stop();
        if (active) plugin->deactivate(plugin);
        active = false;
        const auto frames = static_cast<std::uint32_t>(maxBlockSize > 0 ? maxBlockSize : 1);
        if (!plugin->activate(plugin, sampleRate, 1, frames)) {
            throw HostError("the CLAP plug-in refused to activate at " + std::to_string(sampleRate) + " Hz");
        }
        active = true;
    }
    void start() override {
        if (processing || !active) return;
        processing = plugin->startProcessing(plugin);
    }
    void stop() override {
        if (!processing) return;
        plugin->stopProcessing(plugin);
        processing = false;
        flushPending();
    }

    void process(float** inputs, float** outputs, std::int32_t frames) override {
        run(inputs, nullptr, outputs, nullptr, frames);
    }
    void process(double** inputs, double** outputs, std::int32_t frames) override {
        run(nullptr, inputs, nullptr, outputs, frames);
    }

    std::vector<std::uint8_t> saveState() override {
        std::vector<std::uint8_t> bytes;
        if (!state) return bytes;
        flushPending();
        clap::OutputStream out{&bytes, [](const clap::OutputStream* s, const void* data, std::uint64_t size) {
                                   auto* target = static_cast<std::vector<std::uint8_t>*>(s->context);
                                   const auto* p = static_cast<const std::uint8_t*>(data);
                                   target->insert(target->end(), p, p + size);
                                   return static_cast<std::int64_t>(size);
                               }};
        if (!state->save(plugin, &out)) bytes.clear();
        return bytes;
    }
    bool loadState(const std::vector<std::uint8_t>& bytes) override {
        if (!state) return false;
        flushPending();
        struct Reader {
            const std::vector<std::uint8_t>* bytes;
            std::size_t at;
        } reader{&bytes, 0};
        clap::InputStream in{&reader, [](const clap::InputStream* s, void* data, std::uint64_t size) {
                                 auto* r = static_cast<Reader*>(s->context);
                                 const std::size_t left = r->bytes->size() - r->at;
                                 const std::size_t n = size < left ? static_cast<std::size_t>(size) : left;
                                 if (n > 0) std::memcpy(data, r->bytes->data() + r->at, n);
                                 r->at += n;
                                 return static_cast<std::int64_t>(n);
                             }};
        return state->load(plugin, &in);
    }

    std::vector<std::pair<std::string, std::string>> details() const override {
        std::vector<std::pair<std::string, std::string>> facts;
        facts.emplace_back("CLAP id", textOrEmpty(descriptor->id));
        std::string features;
        for (const char* const* f = descriptor->features; f && *f; ++f) features += (features.empty() ? "" : ", ") + std::string(*f);
        facts.emplace_back("Features", features);
        facts.emplace_back("Description", textOrEmpty(descriptor->description));
        std::string extensions;
        for (const char* id : {clap::kExtAudioPorts, clap::kExtParams, clap::kExtState, clap::kExtLatency, clap::kExtTail}) {
            if (plugin->getExtension(plugin, id)) extensions += (extensions.empty() ? "" : ", ") + std::string(id);
        }
        facts.emplace_back("Extensions", extensions);
        return facts;
    }

    void close() override {
        if (!plugin) return;
        stop();
        if (active) plugin->deactivate(plugin);
        active = false;
        plugin->destroy(plugin);
        plugin = nullptr;
    }

private:
    bool valid(std::int32_t index) const {
        return params && index >= 0 && static_cast<std::size_t>(index) < infos.size();
    }
    static double normalised(const clap::ParamInfo& info, double plain) {
        const double span = info.maxValue - info.minValue;
        return span > 0.0 ? (plain - info.minValue) / span : 0.0;
    }

    std::int32_t channelsOf(bool isInput) const {
        if (!ports || ports->count(plugin, isInput) == 0) return 0;
        clap::AudioPortInfo info{};
        return ports->get(plugin, 0, isInput, &info) ? static_cast<std::int32_t>(info.channelCount) : 0;
    }

    // Hands queued parameter changes over outside processing.
    void flushPending() {
        if (pending.empty() || !params) return;
        params->flush(plugin, pending.get(), &kDropEvents);
        pending.clear();
    }

    // One block on the main ports; the queued parameter events go with it.
    void run(float** in32, double** in64, float** out32, double** out64, std::int32_t frames) {
        clap::AudioBuffer in{in32, in64, static_cast<std::uint32_t>(inputChannels), 0, 0};
        clap::AudioBuffer out{out32, out64, static_cast<std::uint32_t>(outputChannels), 0, 0};
        clap::Process block{};
        block.steadyTime = steadyTime;
        block.framesCount = static_cast<std::uint32_t>(frames > 0 ? frames : 0);
        block.audioInputs = &in;
        block.audioOutputs = &out;
        block.audioInputsCount = inputChannels > 0 ? 1 : 0;
        block.audioOutputsCount = outputChannels > 0 ? 1 : 0;
        block.inEvents = pending.get();
        block.outEvents = &kDropEvents;
        plugin->process(plugin, &block);
        pending.clear();
        steadyTime += block.framesCount;
    }

    const clap::PluginDescriptor* descriptor;
    const clap::Plugin* plugin = nullptr;
    const clap::PluginAudioPorts* ports = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
    std::vector<clap::ParamInfo> infos;
    std::int32_t inputChannels = 0;
    std::int32_t outputChannels = 0;
    PendingEvents pending;
    std::int64_t steadyTime = 0;
    bool active = false;
    bool processing = false;
};

std::unique_ptr<HostedPlugin> ClapModule::createInstance() const { return std::make_unique<ClapPlugin>(*this); }

std::unique_ptr<PluginModule> openClap(const std::string& path) { return std::make_unique<ClapModule>(path); }

}  // namespace

extern const Backend kClapBackend;
const Backend kClapBackend = {"CLAP", &openClap};

}  // namespace brimtone::host
