# brimtone_add_module(<target> OUTPUT_NAME <name> [SUFFIX <suffix>] [PLUGIN <key>]
#                     EXPORTS_MAP <version script> DEF_FILE <.def file>
#                     SOURCES <files...> LIBRARIES <libraries...>)
#
# PLUGIN names the one plug-in of a module that holds one (a key of
# core/identity.cmake): the sources see it as BRIMTONE_MODULE_PLUGIN, the
# name of its PluginIdentity (kBrimtone, kBrimtoneSteady).
#
# One loadable plug-in module of any format: it exports exactly the entry
# points its version script (Linux) or .def file (Windows) names, hides every
# other symbol, and carries its own C and C++ runtime, so it loads beside
# plug-ins built against other runtimes and, on Windows, needs no runtime DLL.
option(BRIMTONE_STATIC_RUNTIME "Link the C++ runtime into the plug-in modules and allow no undefined symbols" ON)

function(brimtone_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_NAME;SUFFIX;PLUGIN;EXPORTS_MAP;DEF_FILE" "SOURCES;LIBRARIES")
  add_library(${target} MODULE ${arg_SOURCES} ${PROJECT_SOURCE_DIR}/core/module_runtime.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${arg_OUTPUT_NAME}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(arg_SUFFIX)
    set_target_properties(${target} PROPERTIES SUFFIX ${arg_SUFFIX})
  endif()
  if(arg_PLUGIN)
    if(NOT arg_PLUGIN IN_LIST BRIMTONE_PLUGINS)
      message(FATAL_ERROR "brimtone_add_module(${target}): no plug-in ${arg_PLUGIN} in core/identity.cmake")
    endif()
    target_compile_definitions(${target} PRIVATE BRIMTONE_MODULE_PLUGIN=k${arg_PLUGIN})
  endif()

  if(WIN32)
    # The C and C++ runtimes are linked in statically, so the DLL imports
    # nothing but system DLLs.
    target_sources(${target} PRIVATE ${arg_DEF_FILE})
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--exclude-all-symbols)
    target_compile_definitions(${target} PRIVATE BRIMTONE_OWNS_CXX_RUNTIME)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${arg_DEF_FILE})
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${arg_EXPORTS_MAP} -Wl,--exclude-libs,ALL)
    # Sanitizer builds turn the static runtime off: their runtime lives in
    # the host program and must provide the C++ runtime and the
    # instrumentation's symbols.
    if(BRIMTONE_STATIC_RUNTIME)
      target_compile_definitions(${target} PRIVATE BRIMTONE_OWNS_CXX_RUNTIME)
      target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,-z,defs -static-libstdc++ -static-libgcc)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${arg_EXPORTS_MAP})
  endif()

  # Every module is listed, with the entry points it must export, for the
  # checks and packages that cover all formats (get_property(... GLOBAL
  # PROPERTY BRIMTONE_MODULES)).
  set_target_properties(${target} PROPERTIES BRIMTONE_EXPORTS_MAP "${arg_EXPORTS_MAP}" BRIMTONE_DEF_FILE "${arg_DEF_FILE}")
  set_property(GLOBAL APPEND PROPERTY BRIMTONE_MODULES ${target})
endfunction()
