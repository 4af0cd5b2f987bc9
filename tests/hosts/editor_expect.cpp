// editor_expect: what a real host showing Brimtone's editor must show after
// a drag, worked out from our own editor and core, for the host tests
// (host_editor_test.sh) to hold the host's values and screenshots against.
//
//   editor_expect drag PLUGIN WIDTH HEIGHT SCALE DRYWET DX DY
//       The editor at WIDTHxHEIGHT physical pixels and content SCALE, showing
//       Dry/Wet DRYWET, is pressed at the middle of its Dry/Wet control and
//       dragged by DX, DY pixels, then let go. Prints one line:
//         PRESS_X PRESS_Y RELEASE_X RELEASE_Y VALUE
//       (window coordinates, and the value the editor hands its host as
//       "%.9g": the exact float).
//   editor_expect meter PLUGIN DRYWET
//       The gain meter the core shows for silence in at Dry/Wet DRYWET once
//       its first blocks have passed, in dB: "%.9g", then the LV2 port's
//       value as jalv prints it ("%f").
//
// PLUGIN is brimtone or steady. Exits 2 with one line on bad arguments.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/identity.h"
#include "core/plugin_core.h"
#include "ui/editor.h"

namespace {

int usage(const char* why) {
    std::fprintf(stderr,
                 "editor_expect: %s\n"
                 "usage: editor_expect drag brimtone|steady WIDTH HEIGHT SCALE DRYWET DX DY\n"
                 "       editor_expect meter brimtone|steady DRYWET\n",
                 why);
    return 2;
}

bool number(const char* text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

const brimtone::PluginIdentity* pluginNamed(const char* name) {
    if (std::strcmp(name, "brimtone") == 0) {
        return &brimtone::kBrimtone;
    }
    if (std::strcmp(name, "steady") == 0) {
        return &brimtone::kBrimtoneSteady;
    }
    return nullptr;
}

// Keeps the last value of the one gesture a drag makes.
class LastValue final : public brimtone::ui::EditorListener {
public:
    void beginGesture() override { ++begun; }
    void changeValue(float dryWet) override {
        value = dryWet;
        changed = true;
    }
    void endGesture() override { ++ended; }

    float value = 0.0f;
    bool changed = false;
    int begun = 0;
    int ended = 0;
};

int drag(const brimtone::PluginIdentity& plugin, char** argv) {
    double width = 0.0, height = 0.0, scale = 0.0, dryWet = 0.0, dx = 0.0, dy = 0.0;
    if (!number(argv[0], width) || !number(argv[1], height) || !number(argv[2], scale) ||
        !number(argv[3], dryWet) || !number(argv[4], dx) || !number(argv[5], dy)) {
        return usage("drag takes six numbers");
    }
    LastValue listener;
    brimtone::ui::Editor editor(brimtone::ui::editorIdentity(plugin), listener);
    editor.setScale(scale);
    const brimtone::ui::Size wanted{static_cast<int>(width), static_cast<int>(height)};
    editor.setSize(wanted);
    const brimtone::ui::Size size = editor.size();
    if (size.width != wanted.width || size.height != wanted.height) {
        std::fprintf(stderr, "editor_expect: the editor takes %dx%d at scale %g as %dx%d\n", wanted.width,
                     wanted.height, scale, size.width, size.height);
        return 1;
    }
    editor.setDryWet(static_cast<float>(dryWet));
    const brimtone::ui::Rect area = editor.controlArea();
    const int pressX = (area.x0 + area.x1) / 2;
    const int pressY = (area.y0 + area.y1) / 2;
    const int releaseX = pressX + static_cast<int>(dx);
    const int releaseY = pressY + static_cast<int>(dy);
    if (releaseX < 0 || releaseY < 0 || releaseX >= size.width || releaseY >= size.height) {
        std::fprintf(stderr, "editor_expect: the drag to %d,%d leaves the %dx%d window\n", releaseX, releaseY,
                     size.width, size.height);
        return 1;
    }
    editor.pointerPress(pressX, pressY, brimtone::ui::kModifierNone, 1.0);
    editor.pointerMove(releaseX, releaseY, brimtone::ui::kModifierNone);
    editor.pointerRelease(releaseX, releaseY, brimtone::ui::kModifierNone);
    if (!listener.changed || listener.begun != 1 || listener.ended != 1) {
        std::fprintf(stderr, "editor_expect: the drag made %d gestures and %s the value\n", listener.begun,
                     listener.changed ? "changed" : "did not change");
        return 1;
    }
    std::printf("%d %d %d %d %.9g\n", pressX, pressY, releaseX, releaseY, static_cast<double>(listener.value));
    return 0;
}

int meter(const brimtone::PluginIdentity& plugin, const char* text) {
    double dryWet = 0.0;
    if (!number(text, dryWet)) {
        return usage("meter takes a number");
    }
    brimtone::PluginCore core(plugin);
    core.setDryWet(static_cast<float>(dryWet));
    // Silence in, in a host's 1024-frame periods, past a fixed block's
    // latency: the meter then reads the near-silence noise's gain, and holds.
    constexpr int kFrames = 1024;
    std::vector<float> in(kFrames, 0.0f);
    std::vector<float> outL(kFrames), outR(kFrames);
    float db = 0.0f;
    for (int block = 0; block < 8; ++block) {
        core.process(in.data(), in.data(), outL.data(), outR.data(), kFrames);
        const float now = core.gainMeterBoth();
        if (block >= 4 && now != db) {
            std::fprintf(stderr, "editor_expect: the meter on silence does not hold (%.9g, then %.9g dB)\n",
                         static_cast<double>(db), static_cast<double>(now));
            return 1;
        }
        db = now;
    }
    std::printf("%.9g %f\n", static_cast<double>(db), static_cast<double>(db));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage("too few arguments");
    }
    const brimtone::PluginIdentity* plugin = pluginNamed(argv[2]);
    if (plugin == nullptr) {
        return usage("PLUGIN is brimtone or steady");
    }
    if (std::strcmp(argv[1], "drag") == 0 && argc == 9) {
        return drag(*plugin, argv + 3);
    }
    if (std::strcmp(argv[1], "meter") == 0 && argc == 4) {
        return meter(*plugin, argv[3]);
    }
    return usage("unknown command or wrong number of arguments");
}
