// The layout `info` prints in, for every format: one row per fact, the
// table of parameters, and JSON that keeps plug-ins' arbitrary bytes from
// failing it.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace brimtone::host::layout {

void row(std::ostream& out, const std::string& key, const std::string& value);

// One line per parameter: index, name, display text, unit label (when
// `withLabel`) and normalised value, from the "parameters" array.
void parameterTable(std::ostream& out, const nlohmann::ordered_json& parameters, bool withLabel);

// Indented by two; invalid UTF-8 in plug-in texts is replaced.
std::string json(const nlohmann::ordered_json& info);

}  // namespace brimtone::host::layout
