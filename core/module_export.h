// Marks a module's entry point for export. Everything else in a module is
// hidden (CXX_VISIBILITY_PRESET hidden), and the version script or .def file
// of each format names exactly what may be seen.
#pragma once

#if defined(_WIN32)
#define BRIMTONE_MODULE_EXPORT __declspec(dllexport)
#else
#define BRIMTONE_MODULE_EXPORT __attribute__((visibility("default")))
#endif
