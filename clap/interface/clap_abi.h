// Brimtone's reading of the CLAP plug-in ABI (version 1.2): the records a host
// and a plug-in hand each other, in memory order, and the identifiers and
// numbers they agree on. Only what an audio effect with one parameter, a saved
// state and a stereo port pair needs is declared here; the other event types
// are listed so that they can be recognised and skipped.
//
// Every record is plain data with C layout, and every function pointer uses
// the platform's C calling convention, so a host written in any language can
// read these records.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define BRIMTONE_CLAP_CALL __cdecl
#else
#define BRIMTONE_CLAP_CALL
#endif

namespace brimtone::clap {

// ---------------------------------------------------------------- version

struct Version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

// The ABI revision this layer follows.
inline constexpr Version kAbiVersion{1, 2, 0};

// A record stamped with any 1.x version can be read with this layout.
constexpr bool versionCompatible(const Version& v) noexcept {
    return v.major >= 1;
}

// ---------------------------------------------------------------- ids and sizes

using Id = std::uint32_t;
inline constexpr Id kInvalidId = 0xffffffffu;

inline constexpr std::uint32_t kNameCapacity = 256;
inline constexpr std::uint32_t kPathCapacity = 1024;

// ---------------------------------------------------------------- events

// Every event starts with this header; `size` covers the whole event.
struct EventHeader {
    std::uint32_t size;
    std::uint32_t time;  // frame offset inside the block
    std::uint16_t spaceId;
    std::uint16_t type;
    std::uint32_t flags;
};

// The core event space; other spaces are registered by hosts at run time.
inline constexpr std::uint16_t kCoreEventSpace = 0;

enum EventFlag : std::uint32_t {
    kEventIsLive = 1u << 0,
    kEventDontRecord = 1u << 1,
};

// Event types of the core space.
enum EventType : std::uint16_t {
    kEventNoteOn = 0,
    kEventNoteOff = 1,
    kEventNoteChoke = 2,
    kEventNoteEnd = 3,
    kEventNoteExpression = 4,
    kEventParamValue = 5,
    kEventParamMod = 6,
    kEventParamGestureBegin = 7,
    kEventParamGestureEnd = 8,
    kEventTransport = 9,
    kEventMidi = 10,
    kEventMidiSysex = 11,
    kEventMidi2 = 12,
};

struct NoteEvent {
    EventHeader header;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double velocity;
};

// A new plain value for a parameter. The note fields address one voice; -1
// in each addresses all of them (the only case an effect sees).
struct ParamValueEvent {
    EventHeader header;
    Id paramId;
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// A modulation offset on top of a parameter's value.
struct ParamModEvent {
    EventHeader header;
    Id paramId;
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double amount;
};

// The user grabbed or released a parameter's control.
struct ParamGestureEvent {
    EventHeader header;
    Id paramId;
};

struct MidiEvent {
    EventHeader header;
    std::uint16_t portIndex;
    std::uint8_t bytes[3];
};

// The events the host delivers for one block (or one flush), sorted by time.
struct InputEvents {
    void* context;
    std::uint32_t(BRIMTONE_CLAP_CALL* size)(const InputEvents* list);
    const EventHeader*(BRIMTONE_CLAP_CALL* get)(const InputEvents* list, std::uint32_t index);
};

// Where a plug-in sends events back to the host.
struct OutputEvents {
    void* context;
    bool(BRIMTONE_CLAP_CALL* tryPush)(const OutputEvents* list, const EventHeader* event);
};

// ---------------------------------------------------------------- audio and processing

// One port's channels for a block: `samples32` or `samples64` is set
// (the other may be null), one pointer per channel.
struct AudioBuffer {
    float** samples32;
    double** samples64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    std::uint64_t constantMask;  // bit i set: channel i holds one value throughout
};

enum ProcessStatus : std::int32_t {
    kProcessError = 0,
    kProcessContinue = 1,
    kProcessContinueIfNotQuiet = 2,
    kProcessTail = 3,
    kProcessSleep = 4,
};

// The transport record is only passed through by pointer here.
struct TransportEvent;

struct Process {
    std::int64_t steadyTime;  // frames since activation, or -1
    std::uint32_t framesCount;
    const TransportEvent* transport;
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    std::uint32_t audioInputsCount;
    std::uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

// ---------------------------------------------------------------- host

struct Host {
    Version clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void*(BRIMTONE_CLAP_CALL* getExtension)(const Host* host, const char* extensionId);
    void(BRIMTONE_CLAP_CALL* requestRestart)(const Host* host);
    void(BRIMTONE_CLAP_CALL* requestProcess)(const Host* host);
    void(BRIMTONE_CLAP_CALL* requestCallback)(const Host* host);
};

// ---------------------------------------------------------------- plug-in

struct PluginDescriptor {
    Version clapVersion;
    const char* id;  // reverse-DNS, stable for ever: projects store it
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features;  // null-terminated list
};

// Feature words a descriptor may list (a few of the standard ones).
inline constexpr char kFeatureAudioEffect[] = "audio-effect";
inline constexpr char kFeatureStereo[] = "stereo";
inline constexpr char kFeatureLimiter[] = "limiter";
inline constexpr char kFeatureCompressor[] = "compressor";
inline constexpr char kFeatureMixing[] = "mixing";

struct Plugin {
    const PluginDescriptor* descriptor;
    void* pluginData;
    bool(BRIMTONE_CLAP_CALL* init)(const Plugin* plugin);
    void(BRIMTONE_CLAP_CALL* destroy)(const Plugin* plugin);
    bool(BRIMTONE_CLAP_CALL* activate)(const Plugin* plugin, double sampleRate, std::uint32_t minFrames,
                                       std::uint32_t maxFrames);
    void(BRIMTONE_CLAP_CALL* deactivate)(const Plugin* plugin);
    bool(BRIMTONE_CLAP_CALL* startProcessing)(const Plugin* plugin);
    void(BRIMTONE_CLAP_CALL* stopProcessing)(const Plugin* plugin);
    void(BRIMTONE_CLAP_CALL* reset)(const Plugin* plugin);
    std::int32_t(BRIMTONE_CLAP_CALL* process)(const Plugin* plugin, const Process* block);
    const void*(BRIMTONE_CLAP_CALL* getExtension)(const Plugin* plugin, const char* extensionId);
    void(BRIMTONE_CLAP_CALL* onMainThread)(const Plugin* plugin);
};

// ---------------------------------------------------------------- factory and entry

inline constexpr char kPluginFactoryId[] = "clap.plugin-factory";

struct PluginFactory {
    std::uint32_t(BRIMTONE_CLAP_CALL* pluginCount)(const PluginFactory* factory);
    const PluginDescriptor*(BRIMTONE_CLAP_CALL* descriptor)(const PluginFactory* factory, std::uint32_t index);
    const Plugin*(BRIMTONE_CLAP_CALL* createPlugin)(const PluginFactory* factory, const Host* host,
                                                    const char* pluginId);
};

// The one symbol a CLAP module exports, under the name kEntrySymbol.
struct PluginEntry {
    Version clapVersion;
    bool(BRIMTONE_CLAP_CALL* init)(const char* modulePath);
    void(BRIMTONE_CLAP_CALL* deinit)();
    const void*(BRIMTONE_CLAP_CALL* getFactory)(const char* factoryId);
};

inline constexpr char kEntrySymbol[] = "clap_entry";

// ---------------------------------------------------------------- streams

// read/write move up to `size` bytes and answer how many they moved: 0 at the
// end of an input stream, negative on failure.
struct InputStream {
    void* context;
    std::int64_t(BRIMTONE_CLAP_CALL* read)(const InputStream* stream, void* buffer, std::uint64_t size);
};

struct OutputStream {
    void* context;
    std::int64_t(BRIMTONE_CLAP_CALL* write)(const OutputStream* stream, const void* buffer, std::uint64_t size);
};

// ---------------------------------------------------------------- extension: audio ports

inline constexpr char kExtAudioPorts[] = "clap.audio-ports";
inline constexpr char kPortTypeMono[] = "mono";
inline constexpr char kPortTypeStereo[] = "stereo";

enum AudioPortFlag : std::uint32_t {
    kAudioPortIsMain = 1u << 0,
    kAudioPortSupports64Bits = 1u << 1,
    kAudioPortPrefers64Bits = 1u << 2,
    kAudioPortRequiresCommonSampleSize = 1u << 3,
};

struct AudioPortInfo {
    Id id;
    char name[kNameCapacity];
    std::uint32_t flags;
    std::uint32_t channelCount;
    const char* portType;
    Id inPlacePair;  // the port on the other side that may share buffers, or kInvalidId
};

struct PluginAudioPorts {
    std::uint32_t(BRIMTONE_CLAP_CALL* count)(const Plugin* plugin, bool isInput);
    bool(BRIMTONE_CLAP_CALL* get)(const Plugin* plugin, std::uint32_t index, bool isInput, AudioPortInfo* info);
};

// ---------------------------------------------------------------- extension: audio ports configurations

inline constexpr char kExtAudioPortsConfig[] = "clap.audio-ports-config";

// One configuration of ports the plug-in offers; the main ports' channel
// counts and types describe it.
struct AudioPortsConfig {
    Id id;
    char name[kNameCapacity];
    std::uint32_t inputPortCount;
    std::uint32_t outputPortCount;
    bool hasMainInput;
    std::uint32_t mainInputChannelCount;
    const char* mainInputPortType;
    bool hasMainOutput;
    std::uint32_t mainOutputChannelCount;
    const char* mainOutputPortType;
};

struct PluginAudioPortsConfig {
    std::uint32_t(BRIMTONE_CLAP_CALL* count)(const Plugin* plugin);
    bool(BRIMTONE_CLAP_CALL* get)(const Plugin* plugin, std::uint32_t index, AudioPortsConfig* config);
    // Main thread, while the plug-in is deactivated.
    bool(BRIMTONE_CLAP_CALL* select)(const Plugin* plugin, Id configId);
};

// ---------------------------------------------------------------- extension: parameters

inline constexpr char kExtParams[] = "clap.params";

enum ParamFlag : std::uint32_t {
    kParamIsStepped = 1u << 0,
    kParamIsPeriodic = 1u << 1,
    kParamIsHidden = 1u << 2,
    kParamIsReadonly = 1u << 3,
    kParamIsBypass = 1u << 4,
    kParamIsAutomatable = 1u << 5,
    kParamIsAutomatablePerNoteId = 1u << 6,
    kParamIsAutomatablePerKey = 1u << 7,
    kParamIsAutomatablePerChannel = 1u << 8,
    kParamIsAutomatablePerPort = 1u << 9,
    kParamIsModulatable = 1u << 10,
    kParamIsModulatablePerNoteId = 1u << 11,
    kParamIsModulatablePerKey = 1u << 12,
    kParamIsModulatablePerChannel = 1u << 13,
    kParamIsModulatablePerPort = 1u << 14,
    kParamRequiresProcess = 1u << 15,
    kParamIsEnum = 1u << 16,
};

struct ParamInfo {
    Id id;
    std::uint32_t flags;
    void* cookie;
    char name[kNameCapacity];
    char module[kPathCapacity];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams {
    std::uint32_t(BRIMTONE_CLAP_CALL* count)(const Plugin* plugin);
    bool(BRIMTONE_CLAP_CALL* getInfo)(const Plugin* plugin, std::uint32_t index, ParamInfo* info);
    bool(BRIMTONE_CLAP_CALL* getValue)(const Plugin* plugin, Id paramId, double* value);
    bool(BRIMTONE_CLAP_CALL* valueToText)(const Plugin* plugin, Id paramId, double value, char* text,
                                          std::uint32_t capacity);
    bool(BRIMTONE_CLAP_CALL* textToValue)(const Plugin* plugin, Id paramId, const char* text, double* value);
    void(BRIMTONE_CLAP_CALL* flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

// ---------------------------------------------------------------- extension: state

inline constexpr char kExtState[] = "clap.state";

struct PluginState {
    bool(BRIMTONE_CLAP_CALL* save)(const Plugin* plugin, const OutputStream* stream);
    bool(BRIMTONE_CLAP_CALL* load)(const Plugin* plugin, const InputStream* stream);
};

// ---------------------------------------------------------------- extensions: latency and tail

inline constexpr char kExtLatency[] = "clap.latency";

struct PluginLatency {
    std::uint32_t(BRIMTONE_CLAP_CALL* get)(const Plugin* plugin);  // frames
};

inline constexpr char kExtTail[] = "clap.tail";

struct PluginTail {
    std::uint32_t(BRIMTONE_CLAP_CALL* get)(const Plugin* plugin);  // frames; 0xffffffff: endless
};

// ---------------------------------------------------------------- extension: gain adjustment metering (draft)

inline constexpr char kExtGainAdjustmentMetering[] = "clap.gain-adjustment-metering/0";

struct PluginGainAdjustmentMetering {
    // The gain applied to the last frame of the last block processed, in dB
    // (0: none, negative: reduced, positive: raised), one value for all
    // channels. Audio thread.
    double(BRIMTONE_CLAP_CALL* get)(const Plugin* plugin);
};

// ---------------------------------------------------------------- extension: the host's parameters

// What a plug-in asks of the host about its parameters. A plug-in whose
// editor changes a value while the host is not processing asks for a flush.
struct HostParams {
    void(BRIMTONE_CLAP_CALL* rescan)(const Host* host, std::uint32_t flags);     // main thread
    void(BRIMTONE_CLAP_CALL* clear)(const Host* host, Id paramId, std::uint32_t flags);  // main thread
    void(BRIMTONE_CLAP_CALL* requestFlush)(const Host* host);                     // any thread
};

// ---------------------------------------------------------------- extension: gui

inline constexpr char kExtGui[] = "clap.gui";

// The window APIs (the strings, compared by content). Sizes are physical
// pixels for x11 and win32.
inline constexpr char kWindowApiWin32[] = "win32";
inline constexpr char kWindowApiCocoa[] = "cocoa";
inline constexpr char kWindowApiX11[] = "x11";
inline constexpr char kWindowApiWayland[] = "wayland";

// A window of the host's: an X11 window id, an HWND, ...
struct Window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct GuiResizeHints {
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    std::uint32_t aspectRatioWidth;
    std::uint32_t aspectRatioHeight;
};

// Every function on the main thread.
struct PluginGui {
    bool(BRIMTONE_CLAP_CALL* isApiSupported)(const Plugin* plugin, const char* api, bool isFloating);
    bool(BRIMTONE_CLAP_CALL* getPreferredApi)(const Plugin* plugin, const char** api, bool* isFloating);
    bool(BRIMTONE_CLAP_CALL* create)(const Plugin* plugin, const char* api, bool isFloating);
    void(BRIMTONE_CLAP_CALL* destroy)(const Plugin* plugin);
    bool(BRIMTONE_CLAP_CALL* setScale)(const Plugin* plugin, double scale);
    bool(BRIMTONE_CLAP_CALL* getSize)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool(BRIMTONE_CLAP_CALL* canResize)(const Plugin* plugin);
    bool(BRIMTONE_CLAP_CALL* getResizeHints)(const Plugin* plugin, GuiResizeHints* hints);
    bool(BRIMTONE_CLAP_CALL* adjustSize)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool(BRIMTONE_CLAP_CALL* setSize)(const Plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool(BRIMTONE_CLAP_CALL* setParent)(const Plugin* plugin, const Window* window);
    bool(BRIMTONE_CLAP_CALL* setTransient)(const Plugin* plugin, const Window* window);
    void(BRIMTONE_CLAP_CALL* suggestTitle)(const Plugin* plugin, const char* title);
    bool(BRIMTONE_CLAP_CALL* show)(const Plugin* plugin);
    bool(BRIMTONE_CLAP_CALL* hide)(const Plugin* plugin);
};

struct HostGui {
    void(BRIMTONE_CLAP_CALL* resizeHintsChanged)(const Host* host);
    bool(BRIMTONE_CLAP_CALL* requestResize)(const Host* host, std::uint32_t width, std::uint32_t height);
    bool(BRIMTONE_CLAP_CALL* requestShow)(const Host* host);
    bool(BRIMTONE_CLAP_CALL* requestHide)(const Host* host);
    void(BRIMTONE_CLAP_CALL* closed)(const Host* host, bool wasDestroyed);
};

// ---------------------------------------------------------------- extension: timer support

inline constexpr char kExtTimerSupport[] = "clap.timer-support";

struct PluginTimerSupport {
    void(BRIMTONE_CLAP_CALL* onTimer)(const Plugin* plugin, Id timerId);  // main thread
};

struct HostTimerSupport {
    // Periodic; the host may lengthen short periods. Main thread.
    bool(BRIMTONE_CLAP_CALL* registerTimer)(const Host* host, std::uint32_t periodMs, Id* timerId);
    bool(BRIMTONE_CLAP_CALL* unregisterTimer)(const Host* host, Id timerId);
};

// ---------------------------------------------------------------- extension: POSIX descriptors

inline constexpr char kExtPosixFdSupport[] = "clap.posix-fd-support";

enum PosixFdFlag : std::uint32_t {
    kPosixFdRead = 1u << 0,
    kPosixFdWrite = 1u << 1,
    kPosixFdError = 1u << 2,
};

struct PluginPosixFdSupport {
    // Level-triggered, on the main thread.
    void(BRIMTONE_CLAP_CALL* onFd)(const Plugin* plugin, int fd, std::uint32_t flags);
};

struct HostPosixFdSupport {
    bool(BRIMTONE_CLAP_CALL* registerFd)(const Host* host, int fd, std::uint32_t flags);
    bool(BRIMTONE_CLAP_CALL* modifyFd)(const Host* host, int fd, std::uint32_t flags);
    bool(BRIMTONE_CLAP_CALL* unregisterFd)(const Host* host, int fd);
};

// ---------------------------------------------------------------- layout checks

static_assert(sizeof(EventHeader) == 16, "event header layout");
static_assert(sizeof(void*) != 8 || sizeof(ParamValueEvent) == 56, "parameter value event layout");
static_assert(sizeof(void*) != 8 || sizeof(AudioBuffer) == 32, "audio buffer layout");
static_assert(sizeof(void*) != 8 || sizeof(ParamInfo) == 1320, "parameter info layout");
static_assert(sizeof(Version) == 12, "version layout");
static_assert(sizeof(void*) != 8 || sizeof(Window) == 16, "window layout");
static_assert(sizeof(GuiResizeHints) == 12, "resize hints layout");
static_assert(sizeof(void*) != 8 || sizeof(PluginGui) == 15 * 8, "gui layout");
static_assert(sizeof(ParamGestureEvent) == 20, "gesture event layout");

}  // namespace brimtone::clap
