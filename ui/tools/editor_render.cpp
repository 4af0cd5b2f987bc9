// editor_render: the editor drawn offline as a PNG, with its meter held at
// one value for the whole history, for comparing with a screenshot of a
// host showing it (or as the screenshot of the README).
//
//   editor_render [--plugin brimtone|steady] [--dry-wet X] [--meter DB]
//                 [--scale S] [--size WxH] (--out FILE.png | --compare FILE.png)
//
// --size is in physical pixels (the default: the editor's default size at
// the scale). --dry-wet is read as a host reads a typed value (the smallest
// float that shows as that decimal, as the editor's own edits land);
// --meter as the editor shows it, to a tenth of a dB. --compare reads a screenshot and exits 0 when its pixels
// equal the render's exactly, 1 (with the first difference) when not.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/identity.h"
#include "core/plugin_core.h"
#include "ui/editor_render.h"
#include "ui/png/png.h"

namespace {

int usage(const char* why) {
    std::fprintf(stderr,
                 "editor_render: %s\n"
                 "usage: editor_render [--plugin brimtone|steady] [--dry-wet X] [--meter DB] [--scale S]\n"
                 "                     [--size WxH] (--out FILE.png | --compare FILE.png)\n",
                 why);
    return 2;
}

bool number(const char* text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const brimtone::PluginIdentity* plugin = &brimtone::kBrimtone;
    float dryWet = 0.0f;
    double meter = 0.0;
    double scale = 1.0;
    brimtone::ui::Size size{0, 0};
    std::string out;
    std::string compare;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return usage(("no value after " + option).c_str());
        }
        const char* value = argv[++i];
        double v = 0.0;
        if (option == "--plugin") {
            if (std::strcmp(value, "brimtone") == 0) {
                plugin = &brimtone::kBrimtone;
            } else if (std::strcmp(value, "steady") == 0) {
                plugin = &brimtone::kBrimtoneSteady;
            } else {
                return usage("--plugin is brimtone or steady");
            }
        } else if (option == "--dry-wet") {
            // As a host takes a typed text, and as the editor's own edits
            // land: the smallest float that shows as this decimal.
            const std::optional<float> parsed = brimtone::parseDryWetText(value);
            if (!parsed) {
                return usage("--dry-wet takes a number from 0 to 1");
            }
            dryWet = *parsed;
        } else if (option == "--meter") {
            if (!number(value, meter)) {
                return usage("--meter takes a number of dB");
            }
        } else if (option == "--scale") {
            if (!number(value, v) || !(v >= 1.0 && v <= 4.0)) {
                return usage("--scale takes a number from 1 to 4");
            }
            scale = v;
        } else if (option == "--size") {
            int w = 0;
            int h = 0;
            char tail = 0;
            if (std::sscanf(value, "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0) {
                return usage("--size takes WIDTHxHEIGHT in pixels");
            }
            size = brimtone::ui::Size{w, h};
        } else if (option == "--out") {
            out = value;
        } else if (option == "--compare") {
            compare = value;
        } else {
            return usage(("unknown option " + option).c_str());
        }
    }
    if (out.empty() == compare.empty()) {
        return usage("give one of --out and --compare");
    }

    const brimtone::ui::Frame frame = brimtone::ui::renderHeldMeter(*plugin, dryWet,
                                                                   static_cast<float>(meter), scale, size);
    if (size.width != 0 && (frame.size.width != size.width || frame.size.height != size.height)) {
        std::fprintf(stderr, "editor_render: %dx%d is outside the editor's sizes at scale %g; drawn at %dx%d\n",
                     size.width, size.height, scale, frame.size.width, frame.size.height);
    }
    std::string error;
    if (!out.empty()) {
        brimtone::ui::png::Image image{frame.size.width, frame.size.height, frame.pixels};
        if (!brimtone::ui::png::write(out, image, error)) {
            std::fprintf(stderr, "editor_render: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    brimtone::ui::png::Image shot;
    if (!brimtone::ui::png::read(compare, shot, error)) {
        std::fprintf(stderr, "editor_render: %s\n", error.c_str());
        return 1;
    }
    if (shot.width != frame.size.width || shot.height != frame.size.height) {
        std::printf("differs: %s is %dx%d, the render %dx%d\n", compare.c_str(), shot.width, shot.height,
                    frame.size.width, frame.size.height);
        return 1;
    }
    std::size_t differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < shot.pixels.size(); ++i) {
        if (shot.pixels[i] != frame.pixels[i]) {
            first = differing == 0 ? i : first;
            ++differing;
        }
    }
    if (differing != 0) {
        const auto w = static_cast<std::size_t>(frame.size.width);
        std::printf("differs: %zu pixels, the first at (%zu, %zu): %06x in %s, %06x rendered\n", differing, first % w,
                    first / w, shot.pixels[first], compare.c_str(), frame.pixels[first]);
        return 1;
    }
    std::printf("equal: %dx%d\n", frame.size.width, frame.size.height);
    return 0;
}
