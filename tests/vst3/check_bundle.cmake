# Checks the VST3 bundle:
#  - the module sits at Contents/<arch folder>/ under the name the format
#    asks for (Brimtone.so on Linux, Brimtone.vst3 on Windows);
#  - Contents/Resources/moduleinfo.json is JSON naming our class and version;
#  - the module exports exactly GetPluginFactory with ModuleEntry/ModuleExit
#    (Linux) or InitDll/ExitDll (Windows), and imports no C++ runtime library
#    (Windows: nothing but system DLLs): ../check_exports.cmake and
#    ../windows/check_dll_tables.cmake check that.
# Usage: cmake -DBUNDLE=... -DARCH_FOLDER=... -DMODULE=... -DWINDOWS=0|1
#              -DOBJDUMP=... -DVERSION=... -DFILE_NAME=Brimtone -DNAME=Brimtone
#              -DCLASS_ID=<32 hex digits> -P check_bundle.cmake
if(WINDOWS)
  set(expectedModule ${BUNDLE}/Contents/${ARCH_FOLDER}/${FILE_NAME}.vst3)
  set(expectedExports "ExitDll;GetPluginFactory;InitDll")
else()
  set(expectedModule ${BUNDLE}/Contents/${ARCH_FOLDER}/${FILE_NAME}.so)
  set(expectedExports "GetPluginFactory;ModuleEntry;ModuleExit")
endif()
file(REAL_PATH ${MODULE} module)
file(REAL_PATH ${expectedModule} expected)
if(NOT module STREQUAL expected OR NOT EXISTS ${expected})
  message(FATAL_ERROR "the module is ${module}, expected ${expected}")
endif()

file(READ ${BUNDLE}/Contents/Resources/moduleinfo.json info)
string(JSON name GET "${info}" Name)
string(JSON version GET "${info}" Version)
string(JSON cid GET "${info}" Classes 0 CID)
string(JSON category GET "${info}" Classes 0 Category)
string(JSON classCount LENGTH "${info}" Classes)
if(NOT name STREQUAL NAME OR NOT version STREQUAL VERSION OR NOT classCount EQUAL 1
   OR NOT cid STREQUAL CLASS_ID OR NOT category STREQUAL "Audio Module Class")
  message(FATAL_ERROR "moduleinfo.json: ${name} ${version} ${classCount} classes, ${cid} ${category}")
endif()
message(STATUS "moduleinfo: ${name} ${version} ${cid}")

# The module's own tables, checked as every other module's are.
set(PLUGIN ${module})
set(EXPORTS ${expectedExports})
if(WINDOWS)
  include(${CMAKE_CURRENT_LIST_DIR}/../windows/check_dll_tables.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/../check_exports.cmake)
endif()
