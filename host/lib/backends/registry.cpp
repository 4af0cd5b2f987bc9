// Which formats this build of the host can load, and the format-neutral
// helpers of hosted_plugin.h and plugin_file.h.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "backends/plugin_file.h"
#include "channel_instances.h"
#include "hosted_plugin.h"

// One X(...) per backend file linked into the host (backends/<format>_backend.cpp).
// The Windows build has no LV2 backend (BRIMTONE_HOST_NO_LV2): lilv has no
// MinGW package in Debian.
#if defined(BRIMTONE_HOST_NO_LV2)
#define BRIMTONE_HOST_LV2_BACKEND(X)
#else
#define BRIMTONE_HOST_LV2_BACKEND(X) X(kLv2Backend)
#endif
#define BRIMTONE_HOST_BACKENDS(X) \
    X(kVst2Backend)               \
    BRIMTONE_HOST_LV2_BACKEND(X)  \
    X(kVst3Backend)               \
    X(kClapBackend)

namespace brimtone::host {

#define BRIMTONE_DECLARE_BACKEND(name) extern const Backend name;
BRIMTONE_HOST_BACKENDS(BRIMTONE_DECLARE_BACKEND)
#undef BRIMTONE_DECLARE_BACKEND

namespace {

#define BRIMTONE_LIST_BACKEND(name) &name,
const Backend* const kBackends[] = {BRIMTONE_HOST_BACKENDS(BRIMTONE_LIST_BACKEND)};
#undef BRIMTONE_LIST_BACKEND

bool endsWith(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = text[text.size() - tail.size() + i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != tail[i]) return false;
    }
    return true;
}

// A URI has a scheme ("urn:", "http:", ...) before anything path-like.
bool looksLikeUri(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string detectFormat(const std::string& pathOrUri) {
    std::string path = pathOrUri;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (endsWith(path, ".vst3")) return "VST3";
    if (endsWith(path, ".clap")) return "CLAP";
    if (endsWith(path, ".lv2") || looksLikeUri(path)) return "LV2";
    return "VST 2.4";
}

std::unique_ptr<PluginModule> openPlugin(const std::string& location) {
    // A URI may hold a '#' of its own; only a path is followed by one.
    const auto mark = looksLikeUri(location) ? std::string::npos : location.find('#');
    const std::string pathOrUri = location.substr(0, mark);
    const std::string pluginId = mark == std::string::npos ? std::string() : location.substr(mark + 1);
    if (mark != std::string::npos && pluginId.empty()) throw HostError("nothing names a plug-in after the '#' in '" + location + "'");
    const std::string format = detectFormat(pathOrUri);
    for (const Backend* backend : kBackends) {
        if (format == backend->format) return withChannelInstances(backend->open(pathOrUri, pluginId));
    }
    throw HostError("no " + format + " support in this build: cannot load '" + pathOrUri + "'");
}

void requireNoPluginId(const std::string& path, const std::string& pluginId) {
    if (!pluginId.empty()) throw HostError("'" + path + "' holds one plug-in: there is no '" + pluginId + "' to choose");
}

void requirePluginFile(const std::string& path, const char* kind) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw HostError("cannot open plug-in '" + path + "': " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) throw HostError("plug-in '" + path + "' is a directory, not " + kind);
}

std::int32_t findParameter(const HostedPlugin& plugin, const std::string& nameOrIndex) {
    const std::int32_t count = plugin.numParameters();
    for (std::int32_t i = 0; i < count; ++i) {
        if (plugin.parameterName(i) == nameOrIndex) return i;
    }
    const bool allDigits = !nameOrIndex.empty() && nameOrIndex.find_first_not_of("0123456789") == std::string::npos;
    const bool inRange = allDigits && nameOrIndex.size() < 10 && std::stol(nameOrIndex) < count;
    if (inRange) return static_cast<std::int32_t>(std::stol(nameOrIndex));
    std::ostringstream known;
    for (std::int32_t i = 0; i < count; ++i) known << (i ? ", " : "") << i << " '" << plugin.parameterName(i) << "'";
    const std::string has = count ? "the plug-in has " + std::to_string(count) +
                                        (count == 1 ? " parameter: " : " parameters: ") + known.str()
                                  : std::string("the plug-in has no parameters");
    if (allDigits) throw HostError("parameter index " + nameOrIndex + " names no parameter; " + has);
    throw HostError("unknown parameter '" + nameOrIndex + "'; " + has);
}

}  // namespace brimtone::host
