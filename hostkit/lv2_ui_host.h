// The host side of an LV2 UI (headers from Debian's lv2-dev): a UI library
// and its descriptors, and one UI instance given the features hosts give
// (ui:parent, ui:resize, ui:touch, ui:portMap, ui:idleInterface, the URID
// map, and the options ui:scaleFactor and ui:updateRate), fed the plug-in's
// port values through port_event as hosts feed them, and telling what the
// UI did: its writes, its touches and the sizes it asked for.
//
// Everything here is called on one thread, the host's UI thread.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/library.h"
#include "hostkit/lv2_host.h"

namespace brimtone::hostkit::lv2host {

// A UI library and its descriptors, by URI.
class UiLibrary {
public:
    explicit UiLibrary(const std::string& path);

    bool loaded() const { return entry != nullptr; }
    const std::string& error() const { return library.error(); }
    void keepLoaded() { library.keepLoaded(); }
    LV2UI_DescriptorFunction entryPoint() const { return entry; }
    // The descriptor of that URI, or null; every descriptor in order.
    const LV2UI_Descriptor* find(const std::string& uri) const;
    std::vector<const LV2UI_Descriptor*> descriptors() const;

private:
    ModuleLibrary library;
    LV2UI_DescriptorFunction entry = nullptr;
};

// What the host offers the UI. A value of 0 leaves a feature or an option
// out, as hosts that lack it do.
struct UiHostSetup {
    std::uintptr_t parent = 0;  // ui:parent: an X11 window id or an HWND
    bool resize = true;         // ui:resize, the host's side
    bool touch = true;          // ui:touch
    bool idleFeature = true;    // ui:idleInterface as a feature (the host calls idle())
    bool uridMap = true;        // urid:map and urid:unmap
    float scaleFactor = 0.0f;   // the option ui:scaleFactor
    float updateRate = 0.0f;    // the option ui:updateRate, in Hz
    // ui:portMap: each port's symbol, by index; empty leaves the feature out.
    std::vector<std::string> portSymbols;
};

// What a UI did, in the order it did it.
struct UiWrite {
    std::uint32_t port;
    std::uint32_t size;
    std::uint32_t protocol;
    float value;  // the float it wrote, when size is 4
};
struct UiTouch {
    std::uint32_t port;
    bool grabbed;
};

class UiInstance {
public:
    UiInstance(const LV2UI_Descriptor& descriptor, const std::string& pluginUri, const std::string& bundlePath,
               UridMap& map, UiHostSetup setup);
    ~UiInstance();
    UiInstance(const UiInstance&) = delete;
    UiInstance& operator=(const UiInstance&) = delete;

    bool instantiated() const { return handle != nullptr; }
    LV2UI_Handle uiHandle() const { return handle; }
    LV2UI_Widget widget() const { return uiWidget; }

    // port_event with one float in the float protocol (format 0).
    void portEvent(std::uint32_t port, float value);
    // port_event as given, for the calls hosts get wrong.
    void rawPortEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer);

    // The UI's interfaces, where it has them (extension_data).
    const LV2UI_Idle_Interface* idleInterface() const { return idle; }
    const LV2UI_Show_Interface* showInterface() const { return show; }
    const LV2UI_Resize* resizeInterface() const { return uiResize; }
    const LV2_Options_Interface* optionsInterface() const { return options; }
    // idle(), show(), hide(), the UI's ui:resize; -1 where the UI lacks the
    // interface.
    int callIdle();
    int callShow();
    int callHide();
    int callResize(int width, int height);

    // Ends the instance early; the destructor does it otherwise.
    void cleanup();

    // Also hands each write, touch and size request to these, as they come
    // (a host sends a write on to the plug-in).
    std::function<void(const UiWrite&)> onWrite;
    std::function<void(const UiTouch&)> onTouch;
    std::function<void(int, int)> onResize;

    std::vector<UiWrite> writes;
    std::vector<UiTouch> touches;
    std::vector<std::pair<int, int>> sizes;

private:
    static void write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                      const void* buffer);
    static void touched(LV2UI_Feature_Handle host, std::uint32_t port, bool grabbed);
    static int resized(LV2UI_Feature_Handle host, int width, int height);
    static std::uint32_t portIndex(LV2UI_Feature_Handle host, const char* symbol);

    const LV2UI_Descriptor& descriptor;
    UiHostSetup setup;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget uiWidget = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    const LV2UI_Show_Interface* show = nullptr;
    const LV2UI_Resize* uiResize = nullptr;
    const LV2_Options_Interface* options = nullptr;

    LV2UI_Resize hostResize{};
    LV2UI_Touch hostTouch{};
    LV2UI_Port_Map hostPortMap{};
    LV2_Options_Option optionList[3]{};
    std::vector<LV2_Feature> featureRecords;
    std::vector<const LV2_Feature*> featureList;
};

// Sends a plug-in's control port values to a UI as hosts do: each port when
// its value changed since it was last sent (bit for bit), or every port on
// every call (some hosts send the outputs after every run).
class PortFeed {
public:
    enum class Mode { kChanged, kEvery };
    explicit PortFeed(Mode mode = Mode::kChanged) : feedMode(mode) {}

    // `values` by port index; only the ports in `ports` are sent.
    void feed(UiInstance& ui, const std::vector<std::uint32_t>& ports, const std::vector<float>& values);
    // Forgets what was sent, so the next feed sends every port.
    void reset() { sent.clear(); }

private:
    Mode feedMode;
    std::vector<std::pair<bool, std::uint32_t>> sent;  // by port: sent yet, the bits sent
};

}  // namespace brimtone::hostkit::lv2host
