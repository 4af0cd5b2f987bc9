/*
 * Takes a plug-in from a path on disk to a running processor: bundleModule finds the binary,
 * Module loads and enters it and fetches its factory, and Instance creates the component,
 * processor and controller that start then sets going. Module and Instance constructors stop at
 * the first step they cannot do without and leave a text for error(), so callers test the pointers
 * or ready() afterwards. An Instance holds plain pointers to objects whose code lives in the
 * module, so it must be released before its Module goes. The stream and the parameter queues are
 * owned by the host's own code; their reference counts never free them.
 */
#include "hostkit/vst3_host.h"

#include <filesystem>

namespace brimtone::hostkit::vst3host {

// ---------------------------------------------------------------------------
// Texts

std::u16string utf16(const char* text) {
    std::u16string out;
    for (; *text != '\0'; ++text) {
        // The step through unsigned char keeps bytes from 0x80 up positive: where char is signed,
        // 0xE9 would otherwise widen to 0xFFE9 instead of 0x00E9. Each byte becomes one unit, so a
        // UTF-8 sequence of two bytes comes out as two units.
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    }
    return out;
}

std::string ascii(const char16_t* text, std::size_t capacity) {
    std::string out;
    for (std::size_t i = 0; i < capacity && text[i] != u'\0'; ++i) {
        // Only the low byte survives, so U+0141 becomes 0x41, 'A'. Use printable where such a
        // false match would matter.
        out.push_back(static_cast<char>(text[i]));
    }
    return out;
}

std::string printable(const char16_t* text, std::size_t capacity) {
    std::string out;
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
        const char16_t c = text[i];
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

std::string ascii(const char8* text, std::size_t capacity) {
    std::size_t length = 0;
    // The capacity is tested before the byte is read, because a field filled to its end has no
    // NUL: an 8-byte field with 8 characters yields all 8.
    while (length < capacity && text[length] != '\0') {
        ++length;
    }
    return std::string(text, length);
}

std::string hex(const char8* id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Unsigned, so that the shift below gives an index from 0 to 15; 0xA7 gives 'A' then '7'.
        // The bytes are taken in memory order, and `id` must point at 16 of them.
        const auto b = static_cast<unsigned char>(id[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------
// MemoryStream

tresult MemoryStream::queryInterface(TuidRef iid, void** object) {
    if (object == nullptr) {
        return kInvalidArgument;
    }
    if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIBStreamIid)) {
        *object = this;
        // The caller now holds a reference it has to release. The count is bookkeeping only:
        // release() lowers it but never deletes, so a stream may live on the stack.
        ++references;
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (failReads || buffer == nullptr || numBytes < 0) {
        return kResultFalse;
    }
    // Relies on cursor never passing the end of bytes, which seek keeps by clamping; code that
    // sets cursor or shrinks bytes directly must keep it too, or this subtraction wraps.
    const std::size_t left = bytes.size() - cursor;
    // The smallest limit wins: with 10 bytes, cursor 4 and readPiece 3, a request for 100 delivers
    // 3. At the end it delivers 0 and still returns kResultOk, so callers must look at
    // numBytesRead.
    const std::size_t n = std::min({static_cast<std::size_t>(numBytes), static_cast<std::size_t>(readPiece), left});
    if (n > 0) {
        std::memcpy(buffer, bytes.data() + cursor, n);
    }
    cursor += n;
    if (numBytesRead != nullptr) {
        *numBytesRead = static_cast<int32>(n);
    }
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (failWrites || buffer == nullptr || numBytes < 0) {
        return kResultFalse;
    }
    const auto* first = static_cast<const std::uint8_t*>(buffer);
    // Grows the vector but never shrinks it. With 10 bytes, writing 4 at cursor 8 makes it 12
    // long, while writing 4 at cursor 2 overwrites in place and leaves it 10 long.
    bytes.resize(std::max(bytes.size(), cursor + static_cast<std::size_t>(numBytes)));
    if (numBytes > 0) {
        std::memcpy(bytes.data() + cursor, first, static_cast<std::size_t>(numBytes));
    }
    cursor += static_cast<std::size_t>(numBytes);
    if (numBytesWritten != nullptr) {
        *numBytesWritten = numBytes;
    }
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    const int64 base =
        mode == kSeekSet ? 0 : mode == kSeekCur ? static_cast<int64>(cursor) : static_cast<int64>(bytes.size());
    // An unknown mode has picked the end as its base above, but is refused here before the base is
    // used. So is a target before the start: cursor 4 with kSeekCur and -6 gives -2, and the
    // cursor stays put.
    if (mode < kSeekSet || mode > kSeekEnd || base + pos < 0) {
        return kInvalidArgument;
    }
    // A target past the end stops at the end: seeking to 24 in 10 bytes lands on 10, and `result`
    // reports 10.
    cursor = std::min(static_cast<std::size_t>(base + pos), bytes.size());
    if (result != nullptr) {
        *result = static_cast<int64>(cursor);
    }
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos) {
    if (pos == nullptr) {
        return kInvalidArgument;
    }
    *pos = static_cast<int64>(cursor);
    return kResultOk;
}

// ---------------------------------------------------------------------------
// Parameter changes

tresult ParamQueue::queryInterface(TuidRef, void** object) {
    if (object != nullptr) {
        *object = nullptr;
    }
    return kNoInterface;
}

tresult ParamQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= count) {
        return kInvalidArgument;
    }
    sampleOffset = offsets[static_cast<std::size_t>(index)];
    value = values[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult ParamQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    // A full queue refuses the point and leaves `index` as it was; nothing is allocated to make
    // room.
    if (count >= kCapacity) {
        return kResultFalse;
    }
    // Points are kept in the order they are added and are not sorted by offset, so callers add
    // them in time order; lastPoint takes the highest index as the latest.
    offsets[static_cast<std::size_t>(count)] = sampleOffset;
    values[static_cast<std::size_t>(count)] = value;
    index = count++;
    return kResultOk;
}

void ParamChanges::add(ParamId id, int32 offset, ParamValue value) {
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    // A null queue means every slot belongs to another parameter; the point is then dropped
    // without a report, as it is when the queue itself is full.
    if (queue != nullptr) {
        queue->addPoint(offset, value, index);
    }
}

void ParamChanges::set(ParamId id, ParamValue value) {
    int32 index = 0;
    if (addParameterData(id, index) != nullptr) {
        // `index` names the slot just found or claimed. It is read here, before addPoint reuses
        // the variable for the point's own index, 0.
        ParamQueue& queue = queues[static_cast<std::size_t>(index)];
        queue.count = 0;
        queue.addPoint(0, value, index);
    }
}

std::optional<ParamPoint> lastPoint(IParameterChanges& changes, ParamId id) {
    std::optional<ParamPoint> found;
    const int32 count = changes.getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        IParamValueQueue* queue = changes.getParameterData(i);
        if (queue == nullptr || queue->getParameterId() != id) {
            continue;
        }
        ParamPoint point;
        const int32 points = queue->getPointCount();
        // A queue without points, or one whose getPoint fails, leaves an earlier result standing.
        // Should two queues carry the same ID, the later one with a readable point wins.
        if (points > 0 && queue->getPoint(points - 1, point.offset, point.value) == kResultOk) {
            found = point;
        }
    }
    return found;
}

tresult ParamChanges::queryInterface(TuidRef, void** object) {
    if (object != nullptr) {
        *object = nullptr;
    }
    return kNoInterface;
}

IParamValueQueue* ParamChanges::getParameterData(int32 index) {
    return index >= 0 && index < count ? &queues[static_cast<std::size_t>(index)] : nullptr;
}

// Returns the queue already held for `id`, or claims the next unused slot. The vector is not
// resized here, so queue pointers handed out earlier stay valid. With four slots taken, a fifth ID
// gets null and `index` is left alone.
IParamValueQueue* ParamChanges::addParameterData(const ParamId& id, int32& index) {
    for (int32 i = 0; i < count; ++i) {
        if (queues[static_cast<std::size_t>(i)].id == id) {
            index = i;
            return &queues[static_cast<std::size_t>(i)];
        }
    }
    if (count >= static_cast<int32>(queues.size())) {
        return nullptr;
    }
    ParamQueue& queue = queues[static_cast<std::size_t>(count)];
    queue.id = id;
    // clear() resets only the number of queues in use, so a reused slot still holds the count of
    // an earlier block and has to be emptied here.
    queue.count = 0;
    index = count++;
    return &queue;
}

// ---------------------------------------------------------------------------
// Modules

std::string bundleModule(const std::string& path, std::string& lookedFor) {
    namespace fs = std::filesystem;
    fs::path bundle(path);
    // A trailing separator makes filename() empty, and the stem below would be empty with it:
    // "Gain.vst3/" is first cut to "Gain.vst3", whose stem "Gain" names the module file.
    while (!bundle.empty() && bundle.filename().empty()) {
        bundle = bundle.parent_path();
    }
    // A path that is a file itself is returned at once, and `lookedFor` is not written.
    if (fs::is_regular_file(bundle)) {
        return bundle.string();
    }
#if defined(_WIN32)
    const fs::path file = bundle / "Contents" / "x86_64-win" / (bundle.stem().string() + ".vst3");
#elif defined(__aarch64__)
    const fs::path file = bundle / "Contents" / "aarch64-linux" / (bundle.stem().string() + ".so");
#else
    const fs::path file = bundle / "Contents" / "x86_64-linux" / (bundle.stem().string() + ".so");
#endif
    lookedFor = file.string();
    return fs::exists(file) ? file.string() : std::string();
}

// Loads, looks up both entry points, enters, then asks for the factory. Each failure returns with
// `factory` null and `failure` set, which is how callers and Instance recognise it.
Module::Module(const std::string& path) : library(path) {
    if (!library.loaded()) {
        failure = "cannot load '" + path + "': " + library.error();
        return;
    }
    const auto getFactory = library.symbol<GetPluginFactoryProc>("GetPluginFactory");
#if defined(_WIN32)
    const auto enter = library.symbol<InitDllProc>("InitDll");
#else
    const auto enter = library.symbol<ModuleEntryProc>("ModuleEntry");
#endif
    // Tested before entering, so a library that lacks either function is never entered and needs
    // no exit call.
    if (enter == nullptr || getFactory == nullptr) {
        failure = "'" + path + "' is not a VST3 module (no ModuleEntry or GetPluginFactory)";
        return;
    }
#if defined(_WIN32)
    entered = enter();
#else
    entered = enter(library.nativeHandle());
#endif
    if (!entered) {
        failure = "'" + path + "' refused ModuleEntry";
        return;
    }
    factory = getFactory();
    if (factory == nullptr) {
        failure = "'" + path + "' gave no plug-in factory";
    }
}

Module::~Module() {
    // A kept module leaves its factory unreleased and its exit function uncalled, since its code
    // stays in use.
    if (kept) {
        return;
    }
    // The factory goes first, while the module is still entered. The library member is destroyed
    // only after this body has finished, so the exit function still has its code to run in.
    if (factory != nullptr) {
        factory->release();
    }
#if defined(_WIN32)
    const auto leave = library.symbol<ExitDllProc>("ExitDll");
#else
    const auto leave = library.symbol<ModuleExitProc>("ModuleExit");
#endif
    // Exit is called only to match a successful entry. A module without an exit function is
    // accepted, as loading does not ask for one.
    if (entered && leave != nullptr) {
        leave();
    }
}

void Module::keepLoaded() {
    kept = true;
    library.keepLoaded();
}

std::array<char8, 16> Module::classId() const {
    // Stays zero-filled when there is no factory or it does not describe class 0.
    std::array<char8, 16> id{};
    ClassInfo info{};
    if (factory != nullptr && factory->getClassInfo(0, &info) == kResultOk) {
        std::memcpy(id.data(), info.cid, 16);
    }
    return id;
}

// Works in two passes: the basic class list picks the class, then the extended records, where
// offered, fill in the details. `found` is untouched when this returns false.
bool Module::findAudioModuleClass(AudioClass& found) const {
    if (factory == nullptr) {
        return false;
    }
    const int32 count = factory->countClasses();
    bool any = false;
    for (int32 i = 0; i < count && !any; ++i) {
        ClassInfo info{};
        if (factory->getClassInfo(i, &info) == kResultOk &&
            ascii(info.category, sizeof info.category) == kAudioModuleClass) {
            std::memcpy(found.id.data(), info.cid, 16);
            found.name = ascii(info.name, sizeof info.name);
            any = true;
        }
    }
    if (!any) {
        return false;
    }
    void* object = nullptr;
    // The second factory version is optional. Without it the version, subcategories and SDK
    // version stay as the caller passed them, and the result is still true.
    if (factory->queryInterface(kIPluginFactory2Iid.data(), &object) == kResultOk && object != nullptr) {
        auto* factory2 = static_cast<IPluginFactory2*>(object);
        for (int32 i = 0; i < count; ++i) {
            ClassInfo2 info{};
            // Matched by class ID, not by position, so the details belong to the class chosen
            // above.
            if (factory2->getClassInfo2(i, &info) == kResultOk && std::memcmp(info.cid, found.id.data(), 16) == 0) {
                found.vendor = ascii(info.vendor, sizeof info.vendor);
                found.version = ascii(info.version, sizeof info.version);
                found.subCategories = ascii(info.subCategories, sizeof info.subCategories);
                found.sdkVersion = ascii(info.sdkVersion, sizeof info.sdkVersion);
            }
        }
        factory2->release();
    }
    // The class record may lack a vendor of its own; the factory's vendor then stands in.
    if (found.vendor.empty()) {
        FactoryInfo info{};
        if (factory->getFactoryInfo(&info) == kResultOk) {
            found.vendor = ascii(info.vendor, sizeof info.vendor);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Instances

Instance::Instance(const Module& module) : Instance(module, module.classId()) {}

// Failures up to the processor set `failure`. A missing controller does not, so ready() can be
// false while error() is empty.
Instance::Instance(const Module& module, const std::array<char8, 16>& classId) {
    if (module.factory == nullptr) {
        failure = module.error();
        return;
    }
    if (module.factory->createInstance(classId.data(), kIComponentIid.data(), &componentView) != kResultOk ||
        componentView == nullptr) {
        failure = "the plug-in created no component";
        return;
    }
    component = static_cast<IComponent*>(componentView);
    if (component->initialize(nullptr) != kResultOk) {
        failure = "the component refused initialize";
        return;
    }
    if (component->queryInterface(kIAudioProcessorIid.data(), &processorView) != kResultOk || processorView == nullptr) {
        failure = "the component is no audio processor";
        return;
    }
    processor = static_cast<IAudioProcessor*>(processorView);
    // When the component answers as its own controller it is already initialised, and
    // separateController stays false so that release() does not terminate it a second time.
    if (component->queryInterface(kIEditControllerIid.data(), &controllerView) == kResultOk &&
        controllerView != nullptr) {
        controller = static_cast<IEditController*>(controllerView);
        return;
    }
    char8 controllerId[16] = {};
    // Cleared because the failed query above may have written to it, and the test below relies on
    // null meaning that nothing was created.
    controllerView = nullptr;
    if (component->getControllerClassId(controllerId) == kResultOk &&
        module.factory->createInstance(controllerId, kIEditControllerIid.data(), &controllerView) == kResultOk &&
        controllerView != nullptr) {
        controller = static_cast<IEditController*>(controllerView);
        separateController = true;
        controller->initialize(nullptr);
        MemoryStream state;
        if (component->getState(&state) == kResultOk) {
            // getState leaves the cursor behind the last byte written; without this rewind the
            // controller would read 0 bytes.
            state.cursor = 0;
            controller->setComponentState(&state);
        }
    }
}

Instance::~Instance() { release(); }

void Instance::release() {
    // Makes a second call harmless, so the destructor can follow an explicit release().
    if (component == nullptr) {
        return;
    }
    if (controller != nullptr) {
        // Only a controller made as its own object gets its own terminate; a combined one is
        // terminated through the component below. Its reference from queryInterface is released
        // either way.
        if (separateController) {
            controller->terminate();
        }
        controller->release();
    }
    if (processor != nullptr) {
        processor->release();
    }
    // Comes after the controller and processor references are given back, and before the
    // component's last release, as terminate needs a live object.
    component->terminate();
    component->release();
    component = nullptr;
    processor = nullptr;
    controller = nullptr;
}

// An empty result means the interface is not offered, which differs from 0: that is a processor
// answering that it needs no fields.
std::optional<uint32> Instance::processContextRequirements() const {
    void* view = nullptr;
    if (processor == nullptr ||
        processor->queryInterface(kIProcessContextRequirementsIid.data(), &view) != kResultOk || view == nullptr) {
        return std::nullopt;
    }
    auto* requirements = static_cast<IProcessContextRequirements*>(view);
    const uint32 flags = requirements->getProcessContextRequirements();
    requirements->release();
    return flags;
}

// Needs a processor and component, so check ready() first. The && chain fixes the order and stops
// at the first refusal: VST3 takes bus arrangements and setup only while the component is
// inactive, and processing begins only once it is active.
bool Instance::start(int32 sampleSize, int32 maxBlock, double sampleRate) {
    SpeakerArrangement in = kArrangementStereo;
    SpeakerArrangement out = kArrangementStereo;
    ProcessSetup setup{kRealtime, sampleSize, maxBlock, sampleRate};
    return processor->setBusArrangements(&in, 1, &out, 1) == kResultOk &&
           processor->setupProcessing(setup) == kResultOk && component->setActive(1) == kResultOk &&
           processor->setProcessing(1) == kResultOk;
}

}  // namespace brimtone::hostkit::vst3host
