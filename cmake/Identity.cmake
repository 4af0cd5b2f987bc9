# Reads core/identity.cmake and writes the C++ header every adapter takes its
# identity from. The folders that write bundle metadata (vst3/, lv2/) read
# the same variables: BRIMTONE_PLUGINS lists the keys, and <key>_NAME,
# <key>_VST3_CLASS_ID, ... hold each plug-in's fields.

function(brimtone_plugin key)
  set(single NAME PRODUCT DESCRIPTION VST2_ID VST3_CLASS_ID CLAP_ID LV2_URI LV2_CLASS FIXED_BLOCK)
  set(multi VST3_SUBCATEGORIES CLAP_FEATURES)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "${single}" "${multi}")
  foreach(field IN LISTS single multi)
    if(NOT DEFINED arg_${field})
      message(FATAL_ERROR "brimtone_plugin(${key}): ${field} is missing")
    endif()
    set(${key}_${field} "${arg_${field}}" PARENT_SCOPE)
  endforeach()
  string(LENGTH "${arg_VST2_ID}" idLength)
  if(NOT idLength EQUAL 4)
    message(FATAL_ERROR "brimtone_plugin(${key}): VST2_ID must be four characters")
  endif()
  if(NOT arg_VST3_CLASS_ID MATCHES "^[0-9A-F]+$")
    message(FATAL_ERROR "brimtone_plugin(${key}): VST3_CLASS_ID must be 32 upper-case hex digits")
  endif()
  string(LENGTH "${arg_VST3_CLASS_ID}" cidLength)
  if(NOT cidLength EQUAL 32)
    message(FATAL_ERROR "brimtone_plugin(${key}): VST3_CLASS_ID must be 32 upper-case hex digits")
  endif()
  if(NOT arg_FIXED_BLOCK MATCHES "^(0|512)$")
    message(FATAL_ERROR "brimtone_plugin(${key}): FIXED_BLOCK is 0 or 512 (the fixed-block renderer's size)")
  endif()
  set(plugins ${BRIMTONE_PLUGINS} ${key})
  set(BRIMTONE_PLUGINS ${plugins} PARENT_SCOPE)
endfunction()

# A C++ string literal of `text`.
function(brimtone_cxx_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Writes the header (only when its text changes, so nothing rebuilds for a
# re-run of CMake).
function(brimtone_write_identity_header path)
  brimtone_cxx_literal("${BRIMTONE_VENDOR}" vendor)
  brimtone_cxx_literal("${PROJECT_VERSION}" version)
  math(EXPR vendorVersion
       "${PROJECT_VERSION_MAJOR} * 1000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH} * 10")
  set(text "// Written by CMake from core/identity.cmake: change that file, not this one.
#pragma once

#include \"core/plugin_identity.h\"

namespace brimtone {

inline constexpr std::string_view kVendorName = ${vendor};
inline constexpr std::string_view kVersionText = ${version};
inline constexpr std::int32_t kVersionMinor = ${PROJECT_VERSION_MINOR};
inline constexpr std::int32_t kVersionPatch = ${PROJECT_VERSION_PATCH};
// The version as one number: major * 1000 + minor * 100 + patch * 10.
inline constexpr std::int32_t kVendorVersion = ${vendorVersion};
")
  foreach(key IN LISTS BRIMTONE_PLUGINS)
    set(features "")
    foreach(feature IN LISTS ${key}_CLAP_FEATURES)
      string(APPEND features "\"${feature}\", ")
    endforeach()
    string(HEX "${${key}_VST2_ID}" vst2Id)
    string(SUBSTRING "${${key}_VST3_CLASS_ID}" 0 8 cid1)
    string(SUBSTRING "${${key}_VST3_CLASS_ID}" 8 8 cid2)
    string(SUBSTRING "${${key}_VST3_CLASS_ID}" 16 8 cid3)
    string(SUBSTRING "${${key}_VST3_CLASS_ID}" 24 8 cid4)
    string(REPLACE ";" "|" subCategories "${${key}_VST3_SUBCATEGORIES}")
    brimtone_cxx_literal("${${key}_NAME}" name)
    brimtone_cxx_literal("${${key}_PRODUCT}" product)
    brimtone_cxx_literal("${${key}_DESCRIPTION}" description)
    string(APPEND text "
inline constexpr const char* k${key}ClapFeatures[] = {${features}nullptr};
inline constexpr PluginIdentity k${key} = {
    ${name},
    ${product},
    ${description},
    0x${vst2Id}u,  // '${${key}_VST2_ID}'
    {0x${cid1}u, 0x${cid2}u, 0x${cid3}u, 0x${cid4}u},
    \"${subCategories}\",
    \"${${key}_CLAP_ID}\",
    k${key}ClapFeatures,
    \"${${key}_LV2_URI}\",
    \"http://lv2plug.in/ns/lv2core#${${key}_LV2_CLASS}\",
    ${${key}_FIXED_BLOCK},
};
")
  endforeach()
  set(all "")
  foreach(key IN LISTS BRIMTONE_PLUGINS)
    string(APPEND all "&k${key}, ")
  endforeach()
  string(APPEND text "
// Every plug-in, in the order modules that hold several list them.
inline constexpr const PluginIdentity* kAllPlugins[] = {${all}};

}  // namespace brimtone
")
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
endfunction()
