// The LV2 backend: finds a plug-in through lilv, by URI or by bundle folder,
// and runs it with its audio ports connected to the host's buffers and its
// control inputs as the parameters. LV2 audio is 32-bit float only. A control
// output in dB is read as the plug-in's gain meter. Its editor is the
// plug-in's X11 UI (ui:X11UI), hosted through ports as LV2 hosts do.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/plugin_file.h"
#include "hosted_plugin.h"
#include "hostkit/library.h"
#include "hostkit/lv2_host.h"
#include "hostkit/lv2_ui_host.h"
#include "hostkit/run_loop.h"
#include "core/spsc_ring.h"

namespace brimtone::host {

namespace {

constexpr std::int32_t kDefaultMaxBlock = 8192;
// Bytes for each atom port, stored as 64-bit words: 8192 / 8 = 1024 of them.
constexpr std::size_t kAtomBufferBytes = 8192;

// ---------------------------------------------------------------------------
// The one lilv world and the URID map, shared by every instance. Like the
// libraries they load, they live as long as the process.

LilvWorld* world() {
    // Made on first use and never freed, so no static destructor can take the world away while
    // something still uses it.
    static LilvWorld* const kWorld = lilv_world_new();
    return kWorld;
}

// Frees a lilv node on scope exit.
class Node {
public:
    // Takes ownership of the node. Copying is deleted because two owners would free it twice; a
    // null node is fine, as lilv_node_free accepts null.
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    LilvNode* get() const { return node; }

private:
    LilvNode* node;
};

// Node can be neither copied nor moved; returning one works because C++17 builds it directly in
// the caller's variable.
Node uri(const char* text) { return Node(lilv_new_uri(world(), text)); }

hostkit::lv2host::UridMap& uridMap() {
    static auto* const kMap = new hostkit::lv2host::UridMap;  // plug-ins may map from static destructors
    return *kMap;
}

// ---------------------------------------------------------------------------
// What the host knows about a plug-in's ports, read once through lilv.

enum class PortKind { kAudioIn, kAudioOut, kControlIn, kControlOut, kAtomIn, kAtomOut, kCvIn, kCvOut, kOther };

// One port as the plug-in's data describes it. Range, default, flags and scale points are read for
// control ports only; other kinds keep the values given here.
struct PortInfo {
    PortKind kind = PortKind::kOther;
    std::string symbol;
    std::string name;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    bool toggled = false;
    bool integer = false;
    bool decibels = false;  // units:unit units:db
    // Value and label pairs, which parameterDisplay searches for the current value.
    std::vector<std::pair<float, std::string>> scalePoints;
};

const char* kindName(PortKind kind) {
    switch (kind) {
        case PortKind::kAudioIn: return "audio in";
        case PortKind::kAudioOut: return "audio out";
        case PortKind::kControlIn: return "control in";
        case PortKind::kControlOut: return "control out";
        case PortKind::kAtomIn: return "atom in";
        case PortKind::kAtomOut: return "atom out";
        case PortKind::kCvIn: return "CV in";
        case PortKind::kCvOut: return "CV out";
        case PortKind::kOther: break;
    }
    return "other";
}

// Copies the text and leaves the node with its owner, so a caller that was given a new node still
// has to free it. A null node gives an empty string.
std::string nodeText(const LilvNode* node) {
    if (!node) return {};
    const char* text = lilv_node_as_string(node);
    return text ? text : "";
}

std::string formatNumber(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Returns one entry per port at the port's own LV2 index, the same index that connects ports and
// addresses controlValues. The class and property nodes are made once, ahead of the loop.
std::vector<PortInfo> readPorts(const LilvPlugin* plugin) {
    const Node audio = uri(LV2_CORE__AudioPort);
    const Node control = uri(LV2_CORE__ControlPort);
    const Node cv = uri(LV2_CORE__CVPort);
    const Node atom = uri(LV2_ATOM__AtomPort);
    const Node input = uri(LV2_CORE__InputPort);
    const Node toggled = uri(LV2_CORE__toggled);
    const Node integer = uri(LV2_CORE__integer);
    const Node enumeration = uri(LV2_CORE__enumeration);
    const Node unit = uri(LV2_UNITS__unit);
    const Node db = uri(LV2_UNITS__db);

    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<PortInfo> ports(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        PortInfo& info = ports[i];
        // A port that is not an input is taken as an output. One that fits none of the four
        // classes below keeps kOther.
        const bool in = lilv_port_is_a(plugin, port, input.get());
        if (lilv_port_is_a(plugin, port, audio.get())) {
            info.kind = in ? PortKind::kAudioIn : PortKind::kAudioOut;
        } else if (lilv_port_is_a(plugin, port, control.get())) {
            info.kind = in ? PortKind::kControlIn : PortKind::kControlOut;
        } else if (lilv_port_is_a(plugin, port, atom.get())) {
            info.kind = in ? PortKind::kAtomIn : PortKind::kAtomOut;
        } else if (lilv_port_is_a(plugin, port, cv.get())) {
            info.kind = in ? PortKind::kCvIn : PortKind::kCvOut;
        }
        info.symbol = nodeText(lilv_port_get_symbol(plugin, port));
        // The name is a new node that must be freed, whereas the symbol above belongs to the port
        // and must not be.
        LilvNode* name = lilv_port_get_name(plugin, port);
        info.name = nodeText(name);
        lilv_node_free(name);
        // The rest concerns values the host holds or reads, which audio, CV and atom ports do not
        // have.
        if (info.kind != PortKind::kControlIn && info.kind != PortKind::kControlOut) continue;

        LilvNode* def = nullptr;
        LilvNode* min = nullptr;
        LilvNode* max = nullptr;
        // Each of the three is a new node to free, or null where the data gives no value, hence
        // the checks below.
        lilv_port_get_range(plugin, port, &def, &min, &max);
        if (min && lilv_node_is_float(min)) info.minimum = lilv_node_as_float(min);
        // A bound written as 10 instead of 10.0 is an integer node, for which lilv_node_is_float
        // is false. Without the integer checks a range of 0 to 10 would stay at 0 to 1.
        if (min && lilv_node_is_int(min)) info.minimum = static_cast<float>(lilv_node_as_int(min));
        if (max && lilv_node_is_float(max)) info.maximum = lilv_node_as_float(max);
        if (max && lilv_node_is_int(max)) info.maximum = static_cast<float>(lilv_node_as_int(max));
        // Set once the minimum is known, so that a port without a default starts at the bottom of
        // its range.
        info.defaultValue = info.minimum;
        if (def && lilv_node_is_float(def)) info.defaultValue = lilv_node_as_float(def);
        if (def && lilv_node_is_int(def)) info.defaultValue = static_cast<float>(lilv_node_as_int(def));
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        if (LilvNodes* units = lilv_port_get_value(plugin, port, unit.get())) {
            // A port can list several units; dB among them is enough.
            LILV_FOREACH (nodes, it, units) info.decibels = info.decibels || lilv_node_equals(lilv_nodes_get(units, it), db.get());
            lilv_nodes_free(units);
        }
        info.toggled = lilv_port_has_property(plugin, port, toggled.get());
        // An enumeration is treated as an integer, so that setParameter rounds to whole steps.
        info.integer = lilv_port_has_property(plugin, port, integer.get()) ||
                       lilv_port_has_property(plugin, port, enumeration.get());
        if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
            LILV_FOREACH (scale_points, it, points) {
                const LilvScalePoint* point = lilv_scale_points_get(points, it);
                const LilvNode* value = lilv_scale_point_get_value(point);
                if (value && (lilv_node_is_float(value) || lilv_node_is_int(value))) {
                    // lilv_node_as_float converts integer nodes too, so one call serves both
                    // kinds. The label is copied, since it goes when the points are freed.
                    info.scalePoints.emplace_back(lilv_node_as_float(value), nodeText(lilv_scale_point_get_label(point)));
                }
            }
            lilv_scale_points_free(points);
        }
    }
    return ports;
}

// ---------------------------------------------------------------------------

class Lv2Module;

class Lv2Plugin : public HostedPlugin {
public:
    Lv2Plugin(const Lv2Module& module, const ProcessSetup& setup);
    ~Lv2Plugin() override { close(); }

    std::string name() const override;
    std::string vendor() const override;
    std::string formatName() const override { return "LV2"; }
    std::string version() const override;
    std::string lv2Version() const;
    std::int32_t numInputs() const override { return static_cast<std::int32_t>(audioIn.size()); }
    std::int32_t numOutputs() const override { return static_cast<std::int32_t>(audioOut.size()); }
    std::int32_t numParameters() const override { return static_cast<std::int32_t>(parameterPorts.size()); }
    std::string parameterName(std::int32_t index) const override { return port(index).name; }
    float parameterValue(std::int32_t index) const override;
    std::string parameterDisplay(std::int32_t index) const override;
    void setParameter(std::int32_t index, float value) override;
    bool supportsPrecision(int bits) const override { return bits == 32; }
    Capabilities capabilities() const override { return {}; }
    std::uint32_t latency() override;
    std::uint32_t tail() override { return 0; }  // LV2 has no word for it
    void prepare(const ProcessSetup& setup) override;
    void start() override;
    void stop() override;
    void process(float** inputs, float** outputs, std::int32_t frames) override;
    void process(double**, double**, std::int32_t) override {
        throw std::logic_error("LV2 plug-ins process 32-bit audio only");
    }
    std::vector<std::uint8_t> saveState() override;
    bool loadState(const std::vector<std::uint8_t>& bytes) override;
    bool hasGainMeter() const override { return meterPort >= 0; }
    std::optional<GainMeterReading> gainMeter() const override {
        if (meterPort < 0 || !meterRead) return std::nullopt;
        return GainMeterReading::oneValue(controlValues[static_cast<std::size_t>(meterPort)]);
    }
    std::vector<std::pair<std::string, std::string>> details() const override;
    void close() override;
    std::unique_ptr<HostedEditor> openEditor(const EditorPlace& place) override;
    void takeEditorEdits(std::vector<EditorEdit>& into) override {
        into.insert(into.end(), heardEdits.begin(), heardEdits.end());
        heardEdits.clear();
    }

    // The editor's side (UI thread): a control input's new value for the
    // next run, as the UI wrote it; what the UI did, as edits; the control
    // ports' values as the last run left them.
    void uiWrote(std::uint32_t port, float value);
    void uiTouched(std::uint32_t port, bool grabbed);
    float shownValue(std::uint32_t port) const;
    const std::vector<PortInfo>& portList() const { return ports; }
    const Lv2Module& owner() const { return module; }

private:
    // Goes from parameter number to port number to port: with ports audio in, audio out, gain,
    // mix, parameter 1 is port 3. at() throws std::out_of_range for a bad index, a negative one
    // included because the cast makes it huge, so callers can use [] with the same index
    // afterwards.
    const PortInfo& port(std::int32_t parameter) const {
        return ports.at(parameterPorts.at(static_cast<std::size_t>(parameter)));
    }
    void instantiate(double sampleRate, std::int32_t maxBlock);
    void connectOwnBuffers();

    const Lv2Module& module;
    const std::vector<PortInfo>& ports;
    LilvInstance* instance = nullptr;
    bool active = false;
    double instanceRate = 0.0;
    // Mapped once at construction, so that process has no need to call the map.
    LV2_URID sequenceType = uridMap().map(LV2_ATOM__Sequence);
    LV2_URID chunkType = uridMap().map(LV2_ATOM__Chunk);

    std::vector<std::uint32_t> audioIn, audioOut, parameterPorts, atomPorts;
    // Where each audio port was last connected (null: not yet, or to nothing),
    // so that a run connects only the buffers that moved.
    std::vector<float*> connectedIn, connectedOut;
    std::vector<float> controlValues;  // one per port, used by control ports only
    // One entry per port, empty except for CV ports, which get maxBlock samples.
    std::vector<std::vector<float>> cvBuffers;
    std::vector<std::vector<std::uint64_t>> atomBuffers;  // 8-byte aligned, as atoms need

    // The control output read as the gain meter, or -1; whether a run has
    // written it yet.
    std::int32_t meterPort = -1;
    bool meterRead = false;

    // The longest block the current instance was made for; prepare can raise it but does not lower
    // it.
    std::int32_t maxBlock = kDefaultMaxBlock;
    // Supplies the feature list given to the plug-in. It outlives the instance, which close frees
    // before the members are destroyed.
    hostkit::lv2host::HostFeatures features{uridMap()};

    // Between an open editor (UI thread) and the runs (audio thread), with
    // no lock and no allocation: the values its UI wrote, taken at the start
    // of the next run, and each control port's value after a run, as bits.
    struct PortWrite {
        std::uint32_t port = 0;
        float value = 0.0f;
    };
    SpscRing<PortWrite, 1024> uiWrites;
    std::unique_ptr<std::atomic<std::uint32_t>[]> shown;
    std::atomic<bool> editorOpen{false};
    std::vector<EditorEdit> heardEdits;
    friend class Lv2Editor;
};

class Lv2Module : public PluginModule {
public:
    Lv2Module(std::string pathOrUri, const LilvPlugin* lilvPlugin)
        : location(std::move(pathOrUri)), plugin(lilvPlugin), ports(readPorts(lilvPlugin)) {
        // lilv unloads the library when its last instance goes; an extra
        // reference keeps it loaded for the life of the process, as the host
        // does with every plug-in library.
        char* library = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
        // The parsed path is null when the URI is not a local file, and the step is then skipped.
        if (library) hostkit::ModuleLibrary(library).keepLoaded();
        lilv_free(library);
    }

    const std::string& path() const noexcept override { return location; }
    std::string formatName() const override { return "LV2"; }
    Capabilities capabilities() const override { return {}; }
    using PluginModule::createInstance;
    std::unique_ptr<HostedPlugin> createInstance(const ProcessSetup& setup) const override {
        return std::make_unique<Lv2Plugin>(*this, setup);
    }

    // The path or URI as the caller gave it, used in error messages.
    std::string location;
    const LilvPlugin* plugin;
    std::vector<PortInfo> ports;
};

Lv2Plugin::Lv2Plugin(const Lv2Module& owner, const ProcessSetup& setup) : module(owner), ports(owner.ports) {
    controlValues.assign(ports.size(), 0.0f);
    shown = std::make_unique<std::atomic<std::uint32_t>[]>(ports.size());
    cvBuffers.resize(ports.size());
    atomBuffers.resize(ports.size());
    for (std::uint32_t i = 0; i < ports.size(); ++i) {
        switch (ports[i].kind) {
            case PortKind::kAudioIn: audioIn.push_back(i); break;
            case PortKind::kAudioOut: audioOut.push_back(i); break;
            case PortKind::kControlIn:
                parameterPorts.push_back(i);
                controlValues[i] = ports[i].defaultValue;
                break;
            case PortKind::kAtomIn:
            case PortKind::kAtomOut:
                atomBuffers[i].assign(kAtomBufferBytes / 8, 0);
                atomPorts.push_back(i);
                break;
            default: break;
        }
    }
    connectedIn.assign(audioIn.size(), nullptr);
    connectedOut.assign(audioOut.size(), nullptr);
    const std::uint32_t latencyPort =
        lilv_plugin_has_latency(module.plugin) ? lilv_plugin_get_latency_port_index(module.plugin) : UINT32_MAX;
    for (std::uint32_t i = 0; i < ports.size() && meterPort < 0; ++i) {
        if (ports[i].kind == PortKind::kControlOut && ports[i].decibels && i != latencyPort) {
            meterPort = static_cast<std::int32_t>(i);
        }
    }
    // Instantiated here, on the creating thread, for the setup it is made
    // for: the one instance a render at that setup runs on. (A plug-in that
    // seeds itself from a per-thread source, as Brimtone does, is then
    // seeded as every other format's first instance on that thread is.)
    instantiate(setup.sampleRate, std::max(setup.maxBlockSize, kDefaultMaxBlock));
}

// Replaces the instance. The old one is deactivated and freed first, because it is still connected
// to the CV buffers refilled below. controlValues is left alone, so parameters carry over. The new
// instance is not active, so start has to follow. If lilv returns none, instance stays null and
// start and close do nothing.
void Lv2Plugin::instantiate(double sampleRate, std::int32_t maxBlockSize) {
    if (instance) {
        if (active) lilv_instance_deactivate(instance);
        active = false;
        lilv_instance_free(instance);
        instance = nullptr;
    }
    maxBlock = maxBlockSize;
    meterRead = false;
    // Has to come before the list is handed over, because a plug-in may read the rate and block
    // length while it is being instantiated.
    features.set(sampleRate, maxBlockSize);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].kind == PortKind::kCvIn || ports[i].kind == PortKind::kCvOut) {
            cvBuffers[i].assign(static_cast<std::size_t>(maxBlockSize), 0.0f);
        }
    }
    instance = lilv_plugin_instantiate(module.plugin, sampleRate, features.list());
    if (!instance) {
        throw HostError("LV2 plug-in '" + module.location + "' could not be instantiated at " +
                        formatNumber(static_cast<float>(sampleRate)) + " Hz");
    }
    instanceRate = sampleRate;
    connectOwnBuffers();
}

void Lv2Plugin::connectOwnBuffers() {
    for (std::uint32_t i = 0; i < ports.size(); ++i) {
        switch (ports[i].kind) {
            case PortKind::kControlIn:
            case PortKind::kControlOut: lilv_instance_connect_port(instance, i, &controlValues[i]); break;
            case PortKind::kCvIn:
            case PortKind::kCvOut: lilv_instance_connect_port(instance, i, cvBuffers[i].data()); break;
            case PortKind::kAtomIn:
            case PortKind::kAtomOut: lilv_instance_connect_port(instance, i, atomBuffers[i].data()); break;
            case PortKind::kAudioIn:
            case PortKind::kAudioOut:
            case PortKind::kOther: lilv_instance_connect_port(instance, i, nullptr); break;
        }
    }
    std::fill(connectedIn.begin(), connectedIn.end(), nullptr);
    std::fill(connectedOut.begin(), connectedOut.end(), nullptr);
}

std::string Lv2Plugin::name() const {
    LilvNode* n = lilv_plugin_get_name(module.plugin);
    std::string text = nodeText(n);
    lilv_node_free(n);
    return text;
}

std::string Lv2Plugin::vendor() const {
    LilvNode* author = lilv_plugin_get_author_name(module.plugin);
    std::string text = nodeText(author);
    lilv_node_free(author);
    // An author name, where there is one, wins; the maintainer below is only the fallback.
    if (!text.empty()) return text;
    // A maintainer given as plain text rather than a person with a name.
    const Node maintainer = uri("http://usefulinc.com/ns/doap#maintainer");
    LilvNodes* values = lilv_plugin_get_value(module.plugin, maintainer.get());
    if (values && lilv_nodes_size(values) > 0) {
        const LilvNode* first = lilv_nodes_get_first(values);
        // A maintainer given as a URI or blank node is no name to show, so the result stays empty.
        if (lilv_node_is_string(first) || lilv_node_is_literal(first)) text = nodeText(first);
    }
    lilv_nodes_free(values);
    return text;
}

// The plug-in's release: the doap:revision of a doap:release of the plug-in,
// or of the project it belongs to (lv2:project), as "1.0.0".
std::string Lv2Plugin::version() const {
    const Node release = uri("http://usefulinc.com/ns/doap#release");
    const Node revision = uri("http://usefulinc.com/ns/doap#revision");
    const Node project = uri(LV2_CORE__project);
    const auto revisionOf = [&](const LilvNode* subject) -> std::string {
        std::string text;
        LilvNodes* releases = lilv_world_find_nodes(world(), subject, release.get(), nullptr);
        LILV_FOREACH (nodes, it, releases) {
            LilvNodes* found = lilv_world_find_nodes(world(), lilv_nodes_get(releases, it), revision.get(), nullptr);
            if (found && lilv_nodes_size(found) > 0 && text.empty()) text = nodeText(lilv_nodes_get_first(found));
            lilv_nodes_free(found);
        }
        lilv_nodes_free(releases);
        return text;
    };
    std::string text = revisionOf(lilv_plugin_get_uri(module.plugin));
    if (text.empty()) {
        LilvNodes* projects = lilv_plugin_get_value(module.plugin, project.get());
        LILV_FOREACH (nodes, it, projects) {
            if (text.empty()) text = revisionOf(lilv_nodes_get(projects, it));
        }
        lilv_nodes_free(projects);
    }
    return text.empty() ? lv2Version() : text;
}

// lv2:minorVersion.lv2:microVersion, the version LV2 compares plug-ins of
// one URI by (its major version is the URI); empty when it has none.
std::string Lv2Plugin::lv2Version() const {
    const auto number = [this](const char* predicate) -> std::string {
        const Node key = uri(predicate);
        LilvNodes* values = lilv_plugin_get_value(module.plugin, key.get());
        std::string text;
        if (values && lilv_nodes_size(values) > 0) text = nodeText(lilv_nodes_get_first(values));
        lilv_nodes_free(values);
        return text;
    };
    const std::string minor = number(LV2_CORE__minorVersion);
    const std::string micro = number(LV2_CORE__microVersion);
    if (minor.empty() && micro.empty()) return {};
    return (minor.empty() ? "0" : minor) + "." + (micro.empty() ? "0" : micro);
}

float Lv2Plugin::parameterValue(std::int32_t index) const {
    const PortInfo& p = port(index);
    // Written as a negation so that a NaN bound ends up here too, along with an empty range that
    // would divide by zero.
    if (!(p.maximum > p.minimum)) return 0.0f;
    const float value = controlValues[parameterPorts[static_cast<std::size_t>(index)]];
    // In a range of -24 to 24 a value of 6 gives 30 / 48 = 0.625. The clamp covers a default that
    // lies outside its own range.
    return std::clamp((value - p.minimum) / (p.maximum - p.minimum), 0.0f, 1.0f);
}

// Stores a plain value that the plug-in sees in its next run. A toggled port goes to one end or
// the other, switching at 0.5. An integer port is rounded: in a range of 0 to 3, 0.5 gives 1.5 and
// is stored as 2.
void Lv2Plugin::setParameter(std::int32_t index, float value) {
    const PortInfo& p = port(index);
    float plain = p.minimum + std::clamp(value, 0.0f, 1.0f) * (p.maximum - p.minimum);
    if (p.toggled) plain = value >= 0.5f ? p.maximum : p.minimum;
    if (p.integer) plain = std::round(plain);
    // Rounding can leave the range: a maximum of 2.5 rounds to 3 and is brought back to 2.5. The
    // inner max keeps the bounds in order when the data has maximum below minimum, as std::clamp
    // is undefined otherwise.
    controlValues[parameterPorts[static_cast<std::size_t>(index)]] = std::clamp(plain, p.minimum, std::max(p.minimum, p.maximum));
}

std::string Lv2Plugin::parameterDisplay(std::int32_t index) const {
    const PortInfo& p = port(index);
    const float value = controlValues[parameterPorts[static_cast<std::size_t>(index)]];
    for (const auto& [point, label] : p.scalePoints) {
        // Only an exact match shows a label, and labels come before "on" and "off"; a value
        // between two points is printed as a number.
        if (point == value) return label;
    }
    if (p.toggled) return value > p.minimum ? "on" : "off";
    return formatNumber(value);
}

void Lv2Plugin::prepare(const ProcessSetup& setup) {
    // The rate and the longest block are fixed at instantiation: a change
    // needs a new instance, which keeps the control values.
    if (setup.sampleRate != instanceRate || setup.maxBlockSize > maxBlock) {
        // Passes the longer of the two lengths, so that returning to short blocks costs nothing
        // later. From 48000 Hz and 8192, a setup of 44100 Hz and 512 gives an instance at 44100
        // with 8192; after that only a new rate or a block above 8192 needs another.
        instantiate(setup.sampleRate, std::max(setup.maxBlockSize, maxBlock));
    }
}

void Lv2Plugin::start() {
    // Activation resets a plug-in's internal state, so a second start must not reach it.
    if (active || !instance) return;
    lilv_instance_activate(instance);
    active = true;
}

void Lv2Plugin::stop() {
    if (!active) return;
    lilv_instance_deactivate(instance);
    active = false;
}

// The plug-in's latency port (lv2:reportsLatency, or designated
// lv2:latency), as the plug-in writes it in a run of no frames; a plug-in
// that is not running is switched on for that run and off again.
std::uint32_t Lv2Plugin::latency() {
    if (!instance || !lilv_plugin_has_latency(module.plugin)) return 0;
    const std::uint32_t index = lilv_plugin_get_latency_port_index(module.plugin);
    // The index is used on controlValues below, so it has to be a known control output.
    if (index >= ports.size() || ports[index].kind != PortKind::kControlOut) return 0;
    // A run of no frames handles no audio, but the ports still get valid addresses, one float
    // each. With two inputs and two outputs the inputs use slots 0 and 1 and the outputs 2 and 3.
    std::vector<float> scratch(audioIn.size() + audioOut.size(), 0.0f);
    std::vector<float*> in, out;
    for (std::size_t k = 0; k < audioIn.size(); ++k) in.push_back(&scratch[k]);
    for (std::size_t k = 0; k < audioOut.size(); ++k) out.push_back(&scratch[audioIn.size() + k]);
    const bool wasActive = active;
    start();
    // The audio ports stay connected to scratch after it is gone; that does no harm, because
    // process connects them anew before each run.
    process(in.data(), out.data(), 0);
    if (!wasActive) stop();
    const float frames = controlValues[index];
    // The tests come before the cast because converting NaN, infinity or a large negative float to
    // unsigned is undefined. Fractions are cut: 64.9 gives 64.
    return std::isfinite(frames) && frames > 0.0f ? static_cast<std::uint32_t>(frames) : 0;
}

void Lv2Plugin::process(float** inputs, float** outputs, std::int32_t frames) {
    for (std::size_t k = 0; k < audioIn.size(); ++k) {
        if (connectedIn[k] != inputs[k]) lilv_instance_connect_port(instance, audioIn[k], connectedIn[k] = inputs[k]);
    }
    for (std::size_t k = 0; k < audioOut.size(); ++k) {
        if (connectedOut[k] != outputs[k]) lilv_instance_connect_port(instance, audioOut[k], connectedOut[k] = outputs[k]);
    }
    // Empty event input, and the whole buffer offered for event output.
    for (const std::uint32_t i : atomPorts) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers[i].data());
        if (ports[i].kind == PortKind::kAtomIn) {
            sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
            sequence->atom.type = sequenceType;
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        } else {
            sequence->atom.size = static_cast<std::uint32_t>(kAtomBufferBytes - sizeof(LV2_Atom));
            sequence->atom.type = chunkType;
        }
    }
    // What an open editor's UI wrote since the last run.
    for (PortWrite write; uiWrites.pop(write);) {
        if (write.port < ports.size() && ports[write.port].kind == PortKind::kControlIn) {
            controlValues[write.port] = write.value;
        }
    }
    lilv_instance_run(instance, static_cast<std::uint32_t>(std::max(frames, 0)));
    meterRead = true;
    if (editorOpen.load(std::memory_order_relaxed)) {
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (ports[i].kind == PortKind::kControlIn || ports[i].kind == PortKind::kControlOut) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &controlValues[i], sizeof bits);
                shown[i].store(bits, std::memory_order_release);
            }
        }
    }
}

// The control inputs' values, one "symbol value" line each: what LV2 hosts
// store for a plug-in in a project.
std::vector<std::uint8_t> Lv2Plugin::saveState() {
    std::string text;
    for (const std::uint32_t i : parameterPorts) {
        char value[32];
        // Nine significant digits are enough to get the same float back: 0.1f is written as
        // 0.100000001. The value is in the port's own units, not 0..1.
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(controlValues[i]));
        text += ports[i].symbol + " " + value + "\n";
    }
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// All or nothing: values are collected first and stored only once the whole text has parsed, so a
// bad line leaves the parameters as they were. Parameters not named keep their values, a symbol
// given twice takes the later one, and empty input succeeds without a change.
bool Lv2Plugin::loadState(const std::vector<std::uint8_t>& bytes) {
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    std::vector<std::pair<std::uint32_t, float>> values;
    while (std::getline(lines, line)) {
        // Splits at the first space, which is enough because LV2 symbols contain none.
        const auto space = line.find(' ');
        if (space == std::string::npos) return false;
        const std::string symbol = line.substr(0, space);
        const std::string number = line.substr(space + 1);
        errno = 0;
        char* end = nullptr;
        const float value = std::strtof(number.c_str(), &end);
        // errno catches overflow, *end catches trailing text as in "1.5x", and isfinite catches
        // "nan" and "inf", which strtof accepts. An empty number needs its own test, since end
        // then already points at the terminator.
        if (number.empty() || errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
        // Searches control inputs only, so a line naming an output or an unknown symbol fails the
        // load.
        const auto found = std::find_if(parameterPorts.begin(), parameterPorts.end(),
                                        [&](std::uint32_t i) { return ports[i].symbol == symbol; });
        if (found == parameterPorts.end()) return false;
        values.emplace_back(*found, value);
    }
    for (const auto& [i, value] : values) controlValues[i] = value;
    return true;
}

std::vector<std::pair<std::string, std::string>> Lv2Plugin::details() const {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("URI", nodeText(lilv_plugin_get_uri(module.plugin)));
    rows.emplace_back("Class", nodeText(lilv_plugin_class_get_label(lilv_plugin_get_class(module.plugin))));
    rows.emplace_back("Bundle", nodeText(lilv_plugin_get_bundle_uri(module.plugin)));
    // LV2 reads an odd minor or micro version, or minor version 0, as a
    // development version, which hosts should say.
    const std::string numbers = lv2Version();
    if (!numbers.empty()) {
        const auto dot = numbers.find('.');
        const long minor = std::strtol(numbers.substr(0, dot).c_str(), nullptr, 10);
        const long micro = std::strtol(numbers.substr(dot + 1).c_str(), nullptr, 10);
        const bool development = minor == 0 || minor % 2 != 0 || micro % 2 != 0;
        rows.emplace_back("LV2 version", numbers + (development ? " (a development version)" : ""));
    }
    rows.emplace_back("Ports", std::to_string(ports.size()));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortInfo& p = ports[i];
        std::string text = std::string(kindName(p.kind)) + " " + p.symbol + " \"" + p.name + "\"";
        if (p.kind == PortKind::kControlIn || p.kind == PortKind::kControlOut) {
            text += " " + formatNumber(p.minimum) + " to " + formatNumber(p.maximum) + ", default " +
                    formatNumber(p.defaultValue);
            if (p.toggled) text += ", toggled";
            if (p.integer) text += ", integer";
        }
        rows.emplace_back("  " + std::to_string(i), text);
    }
    return rows;
}

// Can be called twice: the destructor's call after an explicit close finds instance null. stop
// comes first because an active instance must be deactivated before it is freed.
void Lv2Plugin::close() {
    if (!instance) return;
    stop();
    lilv_instance_free(instance);
    instance = nullptr;
}

// ---------------------------------------------------------------------------

std::string listUris(const std::vector<const LilvPlugin*>& plugins) {
    std::string text;
    for (const LilvPlugin* p : plugins) text += (text.empty() ? "" : ", ") + nodeText(lilv_plugin_get_uri(p));
    return text;
}

// Gathers all the missing features before it throws, so that the error names the complete list.
void checkFeatures(const LilvPlugin* plugin, const std::string& where) {
    // The features handed over, and what this host does that plug-ins may ask for.
    std::vector<std::string> provided = hostkit::lv2host::HostFeatures::uris();
    // Added for this check alone, as they pass no data to the plug-in. inPlaceBroken asks for
    // separate input and output buffers, and process connects whatever its caller supplies.
    provided.insert(provided.end(), {LV2_CORE__hardRTCapable, LV2_CORE__isLive, LV2_CORE__inPlaceBroken});
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    std::string missing;
    LILV_FOREACH (nodes, it, required) {
        const std::string feature = nodeText(lilv_nodes_get(required, it));
        const bool known = std::find(provided.begin(), provided.end(), feature) != provided.end();
        if (!known) missing += (missing.empty() ? "" : ", ") + feature;
    }
    lilv_nodes_free(required);
    if (!missing.empty()) throw HostError("LV2 plug-in '" + where + "' needs features this host lacks: " + missing);
}

// ---------------------------------------------------------------------------
// The editor: the plug-in's X11 UI, a separate library, instantiated in
// the place's window with the features LV2 hosts give it, fed the control
// ports' values through port_event (each when it changed, as Ardour and
// jalv send them) and called idle() about 60 times a second on the place's
// loop; its writes go to the next run through a lock-free ring.

void Lv2Plugin::uiWrote(std::uint32_t port, float value) {
    for (std::size_t k = 0; k < parameterPorts.size(); ++k) {
        if (parameterPorts[k] != port) continue;
        const PortInfo& p = ports[port];
        const float span = p.maximum - p.minimum;
        const float normalised = span > 0.0f ? std::clamp((value - p.minimum) / span, 0.0f, 1.0f) : 0.0f;
        heardEdits.push_back({EditorEdit::kValue, static_cast<std::int32_t>(k), normalised});
        // A full ring drops the write: the next one carries the value.
        uiWrites.push(PortWrite{port, value});
        return;
    }
}

void Lv2Plugin::uiTouched(std::uint32_t port, bool grabbed) {
    for (std::size_t k = 0; k < parameterPorts.size(); ++k) {
        if (parameterPorts[k] == port) {
            heardEdits.push_back({grabbed ? EditorEdit::kBegin : EditorEdit::kEnd, static_cast<std::int32_t>(k), 0.0f});
        }
    }
}

float Lv2Plugin::shownValue(std::uint32_t port) const {
    const std::uint32_t bits = shown[port].load(std::memory_order_acquire);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The plug-in's UI this host can show: an X11 UI whose required features it
// offers. Throws HostError when there is none.
struct UiChoice {
    std::string uri;
    std::string binary;
    std::string bundle;
};

UiChoice chooseUi(const LilvPlugin* plugin) {
    const Node x11 = uri("http://lv2plug.in/ns/extensions/ui#X11UI");
    const Node required = uri(LV2_CORE__requiredFeature);
    static const std::vector<std::string> kOffered = {
        LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, "http://lv2plug.in/ns/extensions/ui#parent",
        "http://lv2plug.in/ns/extensions/ui#resize", "http://lv2plug.in/ns/extensions/ui#touch",
        "http://lv2plug.in/ns/extensions/ui#portMap", "http://lv2plug.in/ns/extensions/ui#idleInterface"};
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    std::string refused;
    UiChoice choice;
    LILV_FOREACH (uis, it, uis) {
        const LilvUI* ui = lilv_uis_get(uis, it);
        if (!lilv_ui_is_a(ui, x11.get())) continue;
        std::string missing;
        if (LilvNodes* needs = lilv_world_find_nodes(world(), lilv_ui_get_uri(ui), required.get(), nullptr)) {
            LILV_FOREACH (nodes, n, needs) {
                const std::string feature = nodeText(lilv_nodes_get(needs, n));
                if (std::find(kOffered.begin(), kOffered.end(), feature) == kOffered.end()) missing = feature;
            }
            lilv_nodes_free(needs);
        }
        if (!missing.empty()) {
            refused = nodeText(lilv_ui_get_uri(ui)) + " needs " + missing;
            continue;
        }
        char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
        char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
        if (binary != nullptr && bundle != nullptr) {
            choice = {nodeText(lilv_ui_get_uri(ui)), binary, bundle};
        }
        lilv_free(binary);
        lilv_free(bundle);
        if (!choice.uri.empty()) break;
    }
    lilv_uis_free(uis);
    if (choice.uri.empty()) {
        throw HostError(refused.empty() ? "the plug-in has no X11 UI (ui:X11UI)" : "its X11 UI " + refused + ", which this host does not offer");
    }
    return choice;
}

class Lv2Editor final : public HostedEditor {
public:
    Lv2Editor(Lv2Plugin& owner, const EditorPlace& place) : plugin(owner), loop(*place.loop) {
        const UiChoice choice = chooseUi(plugin.owner().plugin);
        library = std::make_unique<hostkit::lv2host::UiLibrary>(choice.binary);
        if (!library->loaded()) throw HostError("cannot load its UI '" + choice.binary + "': " + library->error());
        // Like the plug-in's own library, the UI's stays loaded.
        library->keepLoaded();
        const LV2UI_Descriptor* descriptor = library->find(choice.uri);
        if (descriptor == nullptr) throw HostError("its UI library '" + choice.binary + "' has no " + choice.uri);

        const std::vector<PortInfo>& ports = plugin.portList();
        hostkit::lv2host::UiHostSetup setup;
        setup.parent = place.parent;
        setup.scaleFactor = static_cast<float>(place.scale);
        setup.updateRate = 1000.0f / static_cast<float>(kIdleMilliseconds);
        for (std::uint32_t i = 0; i < ports.size(); ++i) {
            setup.portSymbols.push_back(ports[i].symbol);
            if (ports[i].kind == PortKind::kControlIn || ports[i].kind == PortKind::kControlOut) controlPorts.push_back(i);
        }
        for (const std::uint32_t i : controlPorts) {
            plugin.shown[i].store(bitsOf(plugin.controlValues[i]), std::memory_order_relaxed);
        }
        plugin.editorOpen.store(true);
        resizeParent = place.resizeParent;
        std::string pluginUri = nodeText(lilv_plugin_get_uri(plugin.owner().plugin));
        ui = std::make_unique<hostkit::lv2host::UiInstance>(*descriptor, pluginUri, choice.bundle, uridMap(), setup);
        ui->onWrite = [this](const hostkit::lv2host::UiWrite& w) {
            if (w.size == sizeof(float) && w.protocol == 0) plugin.uiWrote(w.port, w.value);
        };
        ui->onTouch = [this](const hostkit::lv2host::UiTouch& t) { plugin.uiTouched(t.port, t.grabbed); };
        ui->onResize = [this](int width, int height) {
            current = {width, height};
            if (resizeParent) resizeParent(width, height);
        };
        if (!ui->sizes.empty()) current = ui->sizes.back();
        if (!ui->instantiated()) {
            plugin.editorOpen.store(false);
            throw HostError("its UI " + choice.uri + " did not open (no X display, or it refused the window)");
        }
        if (ui->idleInterface() == nullptr) {
            plugin.editorOpen.store(false);
            throw HostError("its UI " + choice.uri + " has no idle interface, which X11 UIs need here");
        }
        feed.feed(*ui, controlPorts, values());
        timer = loop.every(kIdleMilliseconds, [this] {
            feed.feed(*ui, controlPorts, values());
            ui->callIdle();
            // Every write, touch and size request came through the callbacks
            // above: the UI host's record of them need not grow for as long
            // as the editor is open.
            ui->writes.clear();
            ui->touches.clear();
            ui->sizes.clear();
        });
    }
    ~Lv2Editor() override {
        loop.cancel(timer);
        ui.reset();
        plugin.editorOpen.store(false);
    }
    Lv2Editor(const Lv2Editor&) = delete;
    Lv2Editor& operator=(const Lv2Editor&) = delete;

    std::pair<int, int> size() const override { return current; }
    // The UI's own ui:resize; a UI that takes another size than asked tells
    // it through the host's ui:resize meanwhile.
    std::pair<int, int> resize(int width, int height) override {
        const std::size_t told = ui->sizes.size();
        if (ui->callResize(width, height) == 0 && ui->sizes.size() == told) current = {width, height};
        return current;
    }
    void setScale(double scale) override {
        const LV2_Options_Interface* options = ui->optionsInterface();
        if (options == nullptr || options->set == nullptr) return;
        float factor = static_cast<float>(scale);
        const LV2_Options_Option list[] = {
            {LV2_OPTIONS_INSTANCE, 0, uridMap().map("http://lv2plug.in/ns/extensions/ui#scaleFactor"), sizeof factor,
             uridMap().map(LV2_ATOM__Float), &factor},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        options->set(ui->uiHandle(), list);
    }

private:
    static constexpr std::uint32_t kIdleMilliseconds = 16;
    static std::uint32_t bitsOf(float value) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    // The control ports' values as the last run left them, by port.
    const std::vector<float>& values() {
        snapshot.resize(plugin.portList().size());
        for (const std::uint32_t i : controlPorts) snapshot[i] = plugin.shownValue(i);
        return snapshot;
    }

    Lv2Plugin& plugin;
    hostkit::RunLoop& loop;
    std::unique_ptr<hostkit::lv2host::UiLibrary> library;
    std::unique_ptr<hostkit::lv2host::UiInstance> ui;
    hostkit::lv2host::PortFeed feed;
    std::vector<std::uint32_t> controlPorts;
    std::vector<float> snapshot;
    std::function<void(int, int)> resizeParent;
    std::pair<int, int> current{0, 0};
    hostkit::RunLoop::Handle timer = 0;
};

std::unique_ptr<HostedEditor> Lv2Plugin::openEditor(const EditorPlace& place) {
    if (place.loop == nullptr) throw HostError("no run loop for the editor");
    return std::make_unique<Lv2Editor>(*this, place);
}

// lilv (and serd under it) tell a bundle's faults on stderr, and it reads a
// bundle named by path twice (to learn its plug-ins, then into the world),
// so each fault would show twice before the host's own line. While lilv
// reads, its messages go to a file instead: a failure gives one line, the
// host's, with lilv's first message in it; a success passes the messages on,
// each once. (stderr is the process's: what another thread writes meanwhile
// is held back with them.)
class LilvMessages {
public:
    LilvMessages() {
        std::fflush(stderr);
        held = std::tmpfile();
        saved = held ? ::dup(STDERR_FILENO) : -1;
        if (saved < 0 || ::dup2(::fileno(held), STDERR_FILENO) < 0) release();
    }
    ~LilvMessages() { release(); }
    LilvMessages(const LilvMessages&) = delete;
    LilvMessages& operator=(const LilvMessages&) = delete;

    // The lines written since, each once, in order; stderr is stderr again.
    std::vector<std::string> take() {
        std::vector<std::string> lines;
        if (!held) return lines;
        std::fflush(stderr);
        std::rewind(held);
        char buffer[1024];
        std::string line;
        while (std::fgets(buffer, sizeof buffer, held)) {
            line += buffer;
            if (line.back() != '\n') continue;
            line.pop_back();
            if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
            line.clear();
        }
        release();
        return lines;
    }

private:
    void release() {
        if (saved >= 0) {
            std::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
            saved = -1;
        }
        if (held) std::fclose(held);
        held = nullptr;
    }

    std::FILE* held = nullptr;
    int saved = -1;
};

// lilv's first message, without the name of the function that wrote it and
// the word "error".
std::string firstMessage(const std::vector<std::string>& lines) {
    if (lines.empty()) return {};
    std::string text = lines.front();
    const auto call = text.find("(): ");
    if (call != std::string::npos && text.find(' ') > call) text.erase(0, call + 4);
    for (const char* word : {"error: ", "warning: "}) {
        if (text.rfind(word, 0) == 0) text.erase(0, std::strlen(word));
    }
    return text;
}

std::unique_ptr<PluginModule> findLv2(const std::string& pathOrUri, const std::string& pluginId);

std::unique_ptr<PluginModule> openLv2(const std::string& pathOrUri, const std::string& pluginId) {
    LilvMessages messages;
    std::unique_ptr<PluginModule> module;
    try {
        module = findLv2(pathOrUri, pluginId);
    } catch (const HostError& e) {
        const std::string reason = firstMessage(messages.take());
        if (reason.empty()) throw;
        throw HostError(std::string(e.what()) + "; lilv says: " + reason);
    }
    for (const std::string& line : messages.take()) std::fprintf(stderr, "%s\n", line.c_str());
    return module;
}

std::unique_ptr<PluginModule> findLv2(const std::string& pathOrUri, const std::string& pluginId) {
    LilvWorld* w = world();
    // Everything installed, once, with the class names that LV2's own
    // vocabulary gives. A bundle named by path that is not installed is
    // loaded on top, replacing an installed plug-in of the same URI.
    static bool loadedAll = false;
    const auto loadInstalled = [&] {
        if (loadedAll) return;
        lilv_world_load_all(w);
        lilv_world_load_plugin_classes(w);
        loadedAll = true;
    };
    const LilvPlugin* found = nullptr;
    std::string trimmed = pathOrUri;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const bool isBundle = trimmed.size() > 4 && trimmed.compare(trimmed.size() - 4, 4, ".lv2") == 0;
    if (!isBundle) {
        requireNoPluginId(pathOrUri, pluginId);
        loadInstalled();
        const Node key = uri(pathOrUri.c_str());
        found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), key.get());
        if (!found) throw HostError("no LV2 plug-in with URI '" + pathOrUri + "' is installed (searched LV2_PATH or ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2)");
    } else {
        struct stat info {};
        if (::stat(pathOrUri.c_str(), &info) != 0) {
            throw HostError("cannot open plug-in '" + pathOrUri + "': " + std::strerror(errno));
        }
        if (!S_ISDIR(info.st_mode)) throw HostError("LV2 plug-in '" + pathOrUri + "' is not a bundle folder");
        char* resolved = ::realpath(pathOrUri.c_str(), nullptr);
        if (!resolved) throw HostError("cannot open plug-in '" + pathOrUri + "': " + std::strerror(errno));
        std::string folder = resolved;
        std::free(resolved);
        folder += "/";
        struct stat manifest {};
        if (::stat((folder + "manifest.ttl").c_str(), &manifest) != 0) {
            throw HostError("LV2 bundle '" + pathOrUri + "' holds no manifest.ttl");
        }
        const Node bundle(lilv_new_file_uri(w, nullptr, folder.c_str()));
        loadInstalled();
        const auto pluginsInBundle = [&] {
            std::vector<const LilvPlugin*> plugins;
            const LilvPlugins* all = lilv_world_get_all_plugins(w);
            LILV_FOREACH (plugins, it, all) {
                const LilvPlugin* p = lilv_plugins_get(all, it);
                if (lilv_node_equals(lilv_plugin_get_bundle_uri(p), bundle.get())) plugins.push_back(p);
            }
            return plugins;
        };
        std::vector<const LilvPlugin*> inBundle = pluginsInBundle();
        if (inBundle.empty()) {
            // Not installed. An installed bundle holding a plug-in of the
            // same URI is unloaded first, so that the one named here is used.
            LilvWorld* scratch = lilv_world_new();
            {
                const Node scratchBundle(lilv_new_file_uri(scratch, nullptr, folder.c_str()));
                lilv_world_load_bundle(scratch, scratchBundle.get());
                const LilvPlugins* own = lilv_world_get_all_plugins(scratch);
                LILV_FOREACH (plugins, it, own) {
                    const LilvNode* id = lilv_plugin_get_uri(lilv_plugins_get(own, it));
                    const Node sameId(lilv_new_uri(w, lilv_node_as_uri(id)));
                    const LilvPlugin* installed = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), sameId.get());
                    if (!installed) continue;
                    const Node installedBundle(lilv_node_duplicate(lilv_plugin_get_bundle_uri(installed)));
                    lilv_world_unload_bundle(w, installedBundle.get());
                }
            }  // the scratch world's nodes go before the world
            lilv_world_free(scratch);
            lilv_world_load_bundle(w, bundle.get());
            inBundle = pluginsInBundle();
        }
        if (inBundle.empty()) throw HostError("LV2 bundle '" + pathOrUri + "' holds no plug-in");
        // The first in lilv's order (by URI), unless one is named.
        for (const LilvPlugin* p : inBundle) {
            if (pluginId.empty() || pluginId == nodeText(lilv_plugin_get_uri(p))) {
                found = p;
                break;
            }
        }
        if (!found) throw HostError("LV2 bundle '" + pathOrUri + "' holds no plug-in '" + pluginId + "'; it holds " + listUris(inBundle));
    }
    checkFeatures(found, pathOrUri);
    if (!lilv_plugin_verify(found)) throw HostError("LV2 plug-in '" + pathOrUri + "' is described incompletely (lilv cannot verify it)");
    return std::make_unique<Lv2Module>(pathOrUri, found);
}

}  // namespace

// Declared extern first because a const at namespace scope would otherwise be local to this file.
extern const Backend kLv2Backend;
const Backend kLv2Backend = {"LV2", &openLv2};

}  // namespace brimtone::host
