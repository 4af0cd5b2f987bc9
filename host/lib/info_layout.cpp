#include "info_layout.h"

#include <algorithm>
#include <iomanip>

namespace brimtone::host::layout {

void row(std::ostream& out, const std::string& key, const std::string& value) {
    out << std::left << std::setw(14) << key << value << '\n';
}

void parameterTable(std::ostream& out, const nlohmann::ordered_json& parameters, bool withLabel) {
    std::size_t nameWidth = 4;
    for (const auto& p : parameters) nameWidth = std::max(nameWidth, p["name"].get<std::string>().size());
    for (const auto& p : parameters) {
        out << "  " << std::right << std::setw(3) << p["index"].get<int>() << "  " << std::left
            << std::setw(static_cast<int>(nameWidth)) << p["name"].get<std::string>() << "  " << std::setw(10)
            << p["display"].get<std::string>();
        if (withLabel) out << ' ' << std::setw(8) << p["label"].get<std::string>();
        out << " value " << p["value"].get<float>() << '\n';
    }
}

std::string json(const nlohmann::ordered_json& info) {
    return info.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace brimtone::host::layout
