// Brimtone's LV2 UI: the editor (ui/editor.h) in the host's window, one UI
// per plug-in (Brimtone, Brimtone Steady), in a library of its own beside
// the plug-in's (BrimtoneUI.so in Brimtone.lv2).
//
// It talks to the plug-in through its ports only, never through the
// instance, so it works where a host runs UIs in another process:
// - "Dry/Wet" arrives through port_event, as the host has it, and edits go
//   out through write_function, a drag or wheel turn bracketed by ui:touch
//   where the host offers it;
// - the gain meter's port is announced with ui:portNotification, so hosts
//   send its value through port_event too, each at its own rate (after
//   every run, or only when it changes): the value is copied at once (the
//   buffer is the host's and only valid during the call), and the editor
//   takes the latest on each tick, time-stamped with its own clock.
// The window: a child of ui:parent (X11 here; a Windows build would be
// ui:WindowsUI), or with no parent a window of its own through the show
// interface. The host's ui:resize hears the UI's size, and the UI's own
// ui:resize takes the host's; ui:scaleFactor (at instantiate and through
// the options interface) sets the content scale, or the desktop's when
// absent. Everything runs in the host's UI thread, in the host's calls:
// idle() handles the window's events and redraws what changed.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "core/identity.h"
#include "lv2/ui/own_window.h"
#include "ui/editor_view.h"

namespace {

// The plug-in's ports the UI reads and writes (lv2/plugin.ttl.in): "Dry/Wet"
// and, after every other port, the gain meter (after the latency port where
// the plug-in has one). A host's ui:portMap, where offered, has the last
// word: it maps the ports' symbols.
constexpr std::uint32_t kDryWetPort = 4;
constexpr const char* kDryWetSymbol = "dry_wet";
constexpr const char* kGainSymbol = "gain";
std::uint32_t gainPort(const brimtone::PluginIdentity& plugin) noexcept {
    return plugin.fixedBlock != 0 ? 6 : 5;
}

constexpr const auto& kPlugins = brimtone::kAllPlugins;
constexpr std::size_t kPluginCount = std::size(kPlugins);

// Each UI's URI: its plug-in's with the fragment "#ui"
// (BRIMTONE_LV2_UI_FRAGMENT; lv2/CMakeLists.txt writes the same into the
// bundle's data).
struct UiUri {
    char text[128];
    std::size_t length;
    constexpr std::string_view view() const noexcept { return {text, length}; }
};
constexpr UiUri uiUri(const char* plugin) noexcept {
    UiUri uri{};
    std::size_t at = 0;
    constexpr std::string_view kFragment = BRIMTONE_LV2_UI_FRAGMENT;
    for (; plugin[at] != '\0' && at + kFragment.size() + 2 < sizeof uri.text; ++at) {
        uri.text[at] = plugin[at];
    }
    uri.text[at++] = '#';
    for (const char c : kFragment) {
        uri.text[at++] = c;
    }
    uri.length = at;
    return uri;
}
template <std::size_t... index>
constexpr std::array<UiUri, sizeof...(index)> allUiUris(std::index_sequence<index...>) noexcept {
    return {uiUri(kPlugins[index]->lv2Uri)...};
}
constexpr std::array<UiUri, kPluginCount> kUiUris = allUiUris(std::make_index_sequence<kPluginCount>{});

// The features the host offered, picked out of its list.
struct HostFeatures {
    const LV2_URID_Map* map = nullptr;
    void* parent = nullptr;
    const LV2UI_Resize* resize = nullptr;
    const LV2UI_Touch* touch = nullptr;
    const LV2UI_Port_Map* portMap = nullptr;
    const LV2_Options_Option* options = nullptr;
};

HostFeatures readFeatures(const LV2_Feature* const* features) noexcept {
    HostFeatures found;
    if (features == nullptr) {
        return found;
    }
    for (const LV2_Feature* const* at = features; *at != nullptr; ++at) {
        const LV2_Feature& feature = **at;
        if (feature.URI == nullptr) {
            continue;
        }
        const std::string_view uri(feature.URI);
        if (uri == LV2_URID__map) {
            found.map = static_cast<const LV2_URID_Map*>(feature.data);
        } else if (uri == LV2_UI__parent) {
            found.parent = feature.data;
        } else if (uri == LV2_UI__resize) {
            found.resize = static_cast<const LV2UI_Resize*>(feature.data);
        } else if (uri == LV2_UI__touch) {
            found.touch = static_cast<const LV2UI_Touch*>(feature.data);
        } else if (uri == LV2_UI__portMap) {
            found.portMap = static_cast<const LV2UI_Port_Map*>(feature.data);
        } else if (uri == LV2_OPTIONS__options) {
            found.options = static_cast<const LV2_Options_Option*>(feature.data);
        }
    }
    return found;
}

class Ui final : public brimtone::ui::EditorConnection {
public:
    Ui(const brimtone::PluginIdentity& plugin, LV2UI_Write_Function write, LV2UI_Controller owner,
       const HostFeatures& offered) noexcept
        : identity(brimtone::ui::editorIdentity(plugin)),
          writeFunction(write),
          controller(owner),
          features(offered),
          dryWetPort(kDryWetPort),
          meterPort(gainPort(plugin)),
          title(identity.name) {
        if (features.portMap != nullptr && features.portMap->port_index != nullptr) {
            const std::uint32_t dryWet = features.portMap->port_index(features.portMap->handle, kDryWetSymbol);
            const std::uint32_t gain = features.portMap->port_index(features.portMap->handle, kGainSymbol);
            if (dryWet != LV2UI_INVALID_PORT_INDEX) {
                dryWetPort = dryWet;
            }
            if (gain != LV2UI_INVALID_PORT_INDEX) {
                meterPort = gain;
            }
        }
        if (features.map != nullptr) {
            floatType = features.map->map(features.map->handle, LV2_ATOM__Float);
            scaleKey = features.map->map(features.map->handle, LV2_UI__scaleFactor);
            updateRateKey = features.map->map(features.map->handle, LV2_UI__updateRate);
            titleKey = features.map->map(features.map->handle, LV2_UI__windowTitle);
            stringType = features.map->map(features.map->handle, LV2_ATOM__String);
            floatProtocol = features.map->map(features.map->handle, LV2_UI__floatProtocol);
        }
        readOptions(features.options);
    }
    // The view goes first: its window is a child of the window of its own.
    ~Ui() {
        view.reset();
        ownWindow.reset();
    }
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // Makes the view, and with a parent attaches it there; without one the
    // window comes with show(). False, with why, when there is no view.
    bool open(LV2UI_Widget* widget, const char** why) noexcept {
        view = brimtone::ui::EditorView::create(identity, *this, why);
        if (view == nullptr) {
            return false;
        }
        if (scale > 0.0) {
            view->setScale(scale);
        }
        if (features.parent != nullptr) {
            const brimtone::ui::NativeParent parent{reinterpret_cast<std::uintptr_t>(features.parent)};
            if (!view->attach(parent, why)) {
                return false;
            }
            tellHostSize();
        }
        if (widget != nullptr) {
            *widget = reinterpret_cast<LV2UI_Widget>(view->nativeWindow());
        }
        return true;
    }

    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) noexcept {
        if (buffer == nullptr || size != sizeof(float) || (format != 0 && format != floatProtocol)) {
            return;
        }
        float value = 0.0f;
        std::memcpy(&value, buffer, sizeof value);
        if (port == dryWetPort) {
            hostDryWet = value;
        } else if (port == meterPort) {
            meter = value;
            meterReceived = true;
        }
    }

    int idle() noexcept {
        if (view == nullptr) {
            return 1;
        }
        if (ownWindow != nullptr) {
            const brimtone::lv2ui::OwnWindow::Events happened = ownWindow->poll();
            if (happened.closeAsked) {
                // The user closed the window: the host hears it from this
                // idle() and calls hide(), and may show() it again.
                closeOwnWindow();
                return 1;
            }
            if (happened.resized) {
                view->setSize(happened.size);
                followView();
            }
        }
        view->tick();
        return view->broken() ? 1 : 0;
    }

    int show() noexcept {
        if (view == nullptr) {
            return 1;
        }
        if (features.parent == nullptr && ownWindow == nullptr) {
            const brimtone::ui::Size size = view->size();
            ownWindow = brimtone::lv2ui::OwnWindow::open(title, size, smallest(), largest(), nullptr);
            if (ownWindow == nullptr ||
                !view->attach(brimtone::ui::NativeParent{ownWindow->handle()}, nullptr)) {
                closeOwnWindow();
                return 1;
            }
        }
        view->setVisible(true);
        return 0;
    }

    int hide() noexcept {
        if (view == nullptr) {
            return 1;
        }
        if (features.parent == nullptr) {
            closeOwnWindow();
        } else {
            view->setVisible(false);
        }
        return 0;
    }

    // The host resized its window (the UI's own ui:resize).
    int hostResized(int width, int height) noexcept {
        if (view == nullptr || width <= 0 || height <= 0) {
            return 1;
        }
        const brimtone::ui::Size accepted = view->setSize({width, height});
        if (accepted.width != width || accepted.height != height) {
            tellHostSize();
        }
        return 0;
    }

    std::uint32_t setOptions(const LV2_Options_Option* options) noexcept {
        const double before = scale;
        const std::uint32_t status = readOptions(options);
        if (view != nullptr && scale != before) {
            // The logical size stays: the window takes the new physical
            // size, which the host hears through its ui:resize.
            view->setScale(scale);
            view->setSize(view->size());
            tellHostSize();
        }
        return status;
    }

    std::uint32_t getOptions(LV2_Options_Option* options) noexcept {
        std::uint32_t status = LV2_OPTIONS_SUCCESS;
        for (LV2_Options_Option* option = options; option != nullptr && option->key != 0; ++option) {
            if (option->key == scaleKey && scaleKey != 0) {
                scaleValue = static_cast<float>(view != nullptr ? view->scale() : scale);
                *option = {LV2_OPTIONS_INSTANCE, 0, scaleKey, sizeof(float), floatType, &scaleValue};
            } else {
                status |= LV2_OPTIONS_ERR_BAD_KEY;
            }
        }
        return status;
    }

    // EditorConnection
    float dryWet() override { return hostDryWet; }
    // The last value on every tick once there is one: hosts send the port
    // when it changes (Ardour) or after every run (jalv), so a steady
    // reading must scroll on as a flat line all the same (ui/editor.h).
    bool takeMeter(float& db) override {
        if (!meterReceived) {
            return false;
        }
        db = meter;
        return true;
    }
    void beginGesture() override {
        if (features.touch != nullptr && features.touch->touch != nullptr) {
            features.touch->touch(features.touch->handle, dryWetPort, true);
        }
    }
    void changeValue(float value) override {
        // Shown at once: some hosts do not echo a UI's own write back.
        hostDryWet = value;
        if (writeFunction != nullptr) {
            writeFunction(controller, dryWetPort, sizeof value, 0, &value);
        }
    }
    void endGesture() override {
        if (features.touch != nullptr && features.touch->touch != nullptr) {
            features.touch->touch(features.touch->handle, dryWetPort, false);
        }
    }

private:
    // ui:scaleFactor and ui:updateRate, as floats; other options are not
    // ours. The update rate is how often the host calls idle() and sends
    // port events: the UI draws at each idle() where something changed and
    // time-stamps the meter itself, so it only keeps the rate.
    std::uint32_t readOptions(const LV2_Options_Option* options) noexcept {
        std::uint32_t status = LV2_OPTIONS_SUCCESS;
        for (const LV2_Options_Option* option = options; option != nullptr && option->key != 0; ++option) {
            const bool isFloat = option->type == floatType && floatType != 0 && option->size == sizeof(float) &&
                                 option->value != nullptr;
            if (option->key == titleKey && titleKey != 0) {
                // ui:windowTitle, for the window of its own: a string.
                if (option->type != stringType || stringType == 0 || option->value == nullptr) {
                    status |= LV2_OPTIONS_ERR_BAD_VALUE;
                    continue;
                }
                const auto* text = static_cast<const char*>(option->value);
                std::size_t length = 0;
                while (length < option->size && length + 1 < sizeof titleText && text[length] != '\0') {
                    titleText[length] = text[length];
                    ++length;
                }
                titleText[length] = '\0';
                title = std::string_view(titleText, length);
                continue;
            }
            if (option->key != scaleKey && option->key != updateRateKey) {
                status |= LV2_OPTIONS_ERR_BAD_KEY;
                continue;
            }
            if (!isFloat) {
                status |= LV2_OPTIONS_ERR_BAD_VALUE;
                continue;
            }
            float value = 0.0f;
            std::memcpy(&value, option->value, sizeof value);
            if (!std::isfinite(value) || value <= 0.0f) {
                status |= LV2_OPTIONS_ERR_BAD_VALUE;
            } else if (option->key == scaleKey) {
                scale = static_cast<double>(value);
            } else {
                updateRate = static_cast<double>(value);
            }
        }
        return status;
    }

    brimtone::ui::Size smallest() const noexcept { return view->constrain({1, 1}); }
    brimtone::ui::Size largest() const noexcept { return view->constrain({1 << 15, 1 << 15}); }

    // The window of its own follows the editor's size and bounds.
    void followView() noexcept {
        if (ownWindow != nullptr) {
            ownWindow->resize(view->size(), smallest(), largest());
        }
    }

    void closeOwnWindow() noexcept {
        if (view != nullptr && features.parent == nullptr) {
            view->detach();
        }
        ownWindow.reset();
    }

    void tellHostSize() noexcept {
        followView();
        if (view != nullptr && features.resize != nullptr && features.resize->ui_resize != nullptr) {
            const brimtone::ui::Size size = view->size();
            features.resize->ui_resize(features.resize->handle, size.width, size.height);
        }
    }

    const brimtone::ui::EditorIdentity identity;
    LV2UI_Write_Function writeFunction;
    LV2UI_Controller controller;
    HostFeatures features;
    std::uint32_t dryWetPort;
    std::uint32_t meterPort;
    LV2_URID floatType = 0;
    LV2_URID scaleKey = 0;
    LV2_URID updateRateKey = 0;
    LV2_URID titleKey = 0;
    LV2_URID stringType = 0;
    LV2_URID floatProtocol = 0;
    double scale = 0.0;  // 0: the desktop's
    double updateRate = 0.0;
    float scaleValue = 0.0f;  // what getOptions() points the host at
    float hostDryWet = 0.0f;
    float meter = 0.0f;
    bool meterReceived = false;
    // The title of the window of its own: the plug-in's name, or the host's
    // ui:windowTitle.
    char titleText[256] = {};
    std::string_view title;
    std::unique_ptr<brimtone::lv2ui::OwnWindow> ownWindow;
    std::unique_ptr<brimtone::ui::EditorView> view;
};

Ui* self(LV2UI_Handle handle) noexcept {
    return static_cast<Ui*>(handle);
}

LV2UI_Handle instantiate(const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* /*bundlePath*/,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) {
    if (widget != nullptr) {
        *widget = nullptr;
    }
    if (descriptor == nullptr || descriptor->URI == nullptr) {
        return nullptr;
    }
    for (std::size_t k = 0; k < kPluginCount; ++k) {
        if (std::string_view(descriptor->URI) != kUiUris[k].view()) {
            continue;
        }
        // A host that names another plug-in than the UI's gets nothing.
        if (pluginUri != nullptr && std::string_view(pluginUri) != kPlugins[k]->lv2Uri) {
            return nullptr;
        }
        auto ui = std::unique_ptr<Ui>(new (std::nothrow) Ui(*kPlugins[k], write, controller, readFeatures(features)));
        if (ui == nullptr || !ui->open(widget, nullptr)) {
            if (widget != nullptr) {
                *widget = nullptr;
            }
            return nullptr;
        }
        return ui.release();
    }
    return nullptr;
}

void cleanup(LV2UI_Handle handle) {
    delete self(handle);
}

void portEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
               const void* buffer) {
    if (handle != nullptr) {
        self(handle)->portEvent(port, size, format, buffer);
    }
}

int idle(LV2UI_Handle handle) {
    return handle != nullptr ? self(handle)->idle() : 1;
}
int show(LV2UI_Handle handle) {
    return handle != nullptr ? self(handle)->show() : 1;
}
int hide(LV2UI_Handle handle) {
    return handle != nullptr ? self(handle)->hide() : 1;
}
int resize(LV2UI_Feature_Handle handle, int width, int height) {
    return handle != nullptr ? self(handle)->hostResized(width, height) : 1;
}
std::uint32_t getOptions(LV2_Handle handle, LV2_Options_Option* options) {
    return handle != nullptr ? self(handle)->getOptions(options) : std::uint32_t{LV2_OPTIONS_ERR_UNKNOWN};
}
std::uint32_t setOptions(LV2_Handle handle, const LV2_Options_Option* options) {
    return handle != nullptr ? self(handle)->setOptions(options) : std::uint32_t{LV2_OPTIONS_ERR_UNKNOWN};
}

constexpr LV2UI_Idle_Interface kIdle{idle};
constexpr LV2UI_Show_Interface kShow{show, hide};
constexpr LV2UI_Resize kResize{nullptr, resize};
constexpr LV2_Options_Interface kOptions{getOptions, setOptions};

const void* extensionData(const char* uri) {
    if (uri == nullptr) {
        return nullptr;
    }
    const std::string_view name(uri);
    if (name == LV2_UI__idleInterface) {
        return &kIdle;
    }
    if (name == LV2_UI__showInterface) {
        return &kShow;
    }
    if (name == LV2_UI__resize) {
        return &kResize;
    }
    if (name == LV2_OPTIONS__interface) {
        return &kOptions;
    }
    return nullptr;
}

template <std::size_t... index>
constexpr std::array<LV2UI_Descriptor, sizeof...(index)> describeAll(std::index_sequence<index...>) noexcept {
    return {LV2UI_Descriptor{kUiUris[index].text, instantiate, cleanup, portEvent, extensionData}...};
}
constexpr std::array<LV2UI_Descriptor, kPluginCount> kDescriptors = describeAll(std::make_index_sequence<kPluginCount>{});

}  // namespace

// The one entry point; the version script (exports.map) exports nothing
// else.
LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(std::uint32_t index) {
    return index < kPluginCount ? &kDescriptors[index] : nullptr;
}
