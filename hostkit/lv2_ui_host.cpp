/*
 * Loads LV2 UI descriptors, runs a UI instance against a host's callbacks and feeds it port
 * values. The constructor builds the options and the feature list, asks the UI for its interfaces
 * and only then instantiates it. From there values go in through port_event, while the UI calls
 * back into static functions that recover the instance from the pointer they were given, record
 * the call and pass it to an optional handler. The feature and option data point into the instance
 * itself, which therefore must stay in place.
 */
#include "hostkit/lv2_ui_host.h"

#include <lv2/atom/atom.h>

#include <cstring>

namespace brimtone::hostkit::lv2host {

// The entry point is null both when the library did not load and when it lacks the symbol, so
// loaded() covers both cases.
UiLibrary::UiLibrary(const std::string& path)
    : library(path), entry(library.symbol<LV2UI_DescriptorFunction>("lv2ui_descriptor")) {}

std::vector<const LV2UI_Descriptor*> UiLibrary::descriptors() const {
    std::vector<const LV2UI_Descriptor*> all;
    if (entry == nullptr) {
        return all;
    }
    // A library lists its UIs from 0 until it answers null; 1000 ends a
    // list that never does.
    for (std::uint32_t index = 0; index < 1000; ++index) {
        const LV2UI_Descriptor* descriptor = entry(index);
        if (descriptor == nullptr) {
            break;
        }
        all.push_back(descriptor);
    }
    return all;
}

// Asks the library for its list anew and takes the first match; descriptors without a URI are
// passed over. The result points into the library, so it must not be used once that is unloaded.
const LV2UI_Descriptor* UiLibrary::find(const std::string& uri) const {
    for (const LV2UI_Descriptor* descriptor : descriptors()) {
        if (descriptor->URI != nullptr && uri == descriptor->URI) {
            return descriptor;
        }
    }
    return nullptr;
}

// The descriptor is kept by reference and used until cleanup, so its library must stay loaded for
// as long as this instance lives.
UiInstance::UiInstance(const LV2UI_Descriptor& ui, const std::string& pluginUri, const std::string& bundlePath,
                       UridMap& map, UiHostSetup hostSetup)
    : descriptor(ui), setup(std::move(hostSetup)) {
    // Each record carries `this` as its handle, which the UI passes back as the first argument of
    // the callback.
    hostResize = {this, &UiInstance::resized};
    hostTouch = {this, &UiInstance::touched};
    hostPortMap = {this, &UiInstance::portIndex};

    // Options that are set are packed from the front and closed by a zeroed entry: with only
    // updateRate set, it takes index 0 and the end marker index 1. Both set fill all three places.
    std::size_t option = 0;
    const LV2_URID atomFloat = map.map(LV2_ATOM__Float);
    if (setup.scaleFactor != 0.0f) {
        optionList[option++] = {LV2_OPTIONS_INSTANCE, 0, map.map(LV2_UI__scaleFactor), sizeof(float), atomFloat,
                                &setup.scaleFactor};
    }
    if (setup.updateRate != 0.0f) {
        optionList[option++] = {LV2_OPTIONS_INSTANCE, 0, map.map(LV2_UI__updateRate), sizeof(float), atomFloat,
                                &setup.updateRate};
    }
    optionList[option] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};

    // The records first, then pointers to them: the vector no longer grows.
    featureRecords.reserve(10);
    if (setup.uridMap) {
        featureRecords.push_back({LV2_URID__map, map.mapFeature()});
        featureRecords.push_back({LV2_URID__unmap, map.unmapFeature()});
    }
    if (setup.parent != 0) {
        featureRecords.push_back({LV2_UI__parent, reinterpret_cast<void*>(setup.parent)});
    }
    if (setup.resize) {
        featureRecords.push_back({LV2_UI__resize, &hostResize});
    }
    if (setup.touch) {
        featureRecords.push_back({LV2_UI__touch, &hostTouch});
    }
    if (setup.idleFeature) {
        featureRecords.push_back({LV2_UI__idleInterface, nullptr});
    }
    if (!setup.portSymbols.empty()) {
        featureRecords.push_back({LV2_UI__portMap, &hostPortMap});
    }
    featureRecords.push_back({LV2_OPTIONS__options, optionList});
    for (const LV2_Feature& feature : featureRecords) {
        featureList.push_back(&feature);
    }
    featureList.push_back(nullptr);

    // Asked of the descriptor, not of an instance, so this can come before instantiate. Interfaces
    // the UI lacks stay null, and the call functions below then answer -1.
    if (descriptor.extension_data != nullptr) {
        idle = static_cast<const LV2UI_Idle_Interface*>(descriptor.extension_data(LV2_UI__idleInterface));
        show = static_cast<const LV2UI_Show_Interface*>(descriptor.extension_data(LV2_UI__showInterface));
        uiResize = static_cast<const LV2UI_Resize*>(descriptor.extension_data(LV2_UI__resize));
        options = static_cast<const LV2_Options_Interface*>(descriptor.extension_data(LV2_OPTIONS__interface));
    }
    // The UI may write, touch or ask for a size while it is being instantiated. The handlers
    // cannot be set yet, so such calls are found only in writes, touches and sizes.
    if (descriptor.instantiate != nullptr) {
        handle = descriptor.instantiate(&descriptor, pluginUri.c_str(), bundlePath.c_str(), &UiInstance::write, this,
                                        &uiWidget, featureList.data());
    }
}

UiInstance::~UiInstance() { cleanup(); }

// Clearing the handle makes a second call, such as the destructor's, do nothing, and turns later
// port events and interface calls into no-ops. What the UI did stays recorded.
void UiInstance::cleanup() {
    if (handle != nullptr && descriptor.cleanup != nullptr) {
        descriptor.cleanup(handle);
    }
    handle = nullptr;
    uiWidget = nullptr;
}

void UiInstance::portEvent(std::uint32_t port, float value) { rawPortEvent(port, sizeof value, 0, &value); }

void UiInstance::rawPortEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
    if (handle != nullptr && descriptor.port_event != nullptr) {
        descriptor.port_event(handle, port, size, format, buffer);
    }
}

int UiInstance::callIdle() { return handle != nullptr && idle != nullptr ? idle->idle(handle) : -1; }
int UiInstance::callShow() { return handle != nullptr && show != nullptr ? show->show(handle) : -1; }
int UiInstance::callHide() { return handle != nullptr && show != nullptr ? show->hide(handle) : -1; }
int UiInstance::callResize(int width, int height) {
    // The UI's own ui:resize takes the UI's handle as its first argument.
    return handle != nullptr && uiResize != nullptr ? uiResize->ui_resize(handle, width, height) : -1;
}

void UiInstance::write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                       const void* buffer) {
    auto* self = static_cast<UiInstance*>(controller);
    UiWrite written{port, size, protocol, 0.0f};
    // The buffer is untyped, so the bytes are copied rather than read through a float pointer. For
    // another size, or a null buffer, the value stays 0.
    if (size == sizeof(float) && buffer != nullptr) {
        std::memcpy(&written.value, buffer, sizeof written.value);
    }
    // Recorded before the handler runs, so the handler already finds this write at the end of
    // writes.
    self->writes.push_back(written);
    if (self->onWrite) {
        self->onWrite(written);
    }
}

void UiInstance::touched(LV2UI_Feature_Handle host, std::uint32_t port, bool grabbed) {
    auto* self = static_cast<UiInstance*>(host);
    self->touches.push_back({port, grabbed});
    if (self->onTouch) {
        self->onTouch({port, grabbed});
    }
}

int UiInstance::resized(LV2UI_Feature_Handle host, int width, int height) {
    auto* self = static_cast<UiInstance*>(host);
    self->sizes.emplace_back(width, height);
    if (self->onResize) {
        self->onResize(width, height);
    }
    // 0 tells the UI that its request was accepted; any actual resizing is left to onResize.
    return 0;
}

// A symbol's position in portSymbols is its port index: with "in" and "gain" listed, "gain" gives
// 1. An unknown or null symbol gives the invalid index.
std::uint32_t UiInstance::portIndex(LV2UI_Feature_Handle host, const char* symbol) {
    const auto* self = static_cast<const UiInstance*>(host);
    if (symbol == nullptr) {
        return LV2UI_INVALID_PORT_INDEX;
    }
    for (std::size_t index = 0; index < self->setup.portSymbols.size(); ++index) {
        if (self->setup.portSymbols[index] == symbol) {
            return static_cast<std::uint32_t>(index);
        }
    }
    return LV2UI_INVALID_PORT_INDEX;
}

// What was sent is remembered per port, not per UI, so call reset() before feeding a new instance.
// Ports beyond the end of `values` are skipped.
void PortFeed::feed(UiInstance& ui, const std::vector<std::uint32_t>& ports, const std::vector<float>& values) {
    for (const std::uint32_t port : ports) {
        if (port >= values.size()) {
            continue;
        }
        if (sent.size() <= port) {
            sent.resize(port + 1, {false, 0});
        }
        // Compared as bits because a NaN never equals itself and would be sent on every call,
        // while a change from 0.0 to -0.0 would go unnoticed.
        std::uint32_t bits = 0;
        std::memcpy(&bits, &values[port], sizeof bits);
        if (feedMode == Mode::kEvery || !sent[port].first || sent[port].second != bits) {
            sent[port] = {true, bits};
            ui.portEvent(port, values[port]);
        }
    }
}

}  // namespace brimtone::hostkit::lv2host
