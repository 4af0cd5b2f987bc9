// Loads and unloads each given Windows module many times and measures how
// much heap memory the process holds afterwards: a module that carries its
// own C++ runtime must give back what that runtime took when it loaded
// (the exception emergency pool), or every scan by a host loses it again.
//
// Usage: unload_memory CYCLES MODULE...   (fails when a module keeps more
// than 1 KiB per load)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../windows/heap_in_use.h"

namespace {

using brimtone::tests::heapBytesInUse;

bool cycle(const std::string& path) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "LoadLibrary failed for %s, error %lu\n", path.c_str(), GetLastError());
        return false;
    }
    return FreeLibrary(module) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: unload_memory CYCLES MODULE...\n");
        return 2;
    }
    const int cycles = std::atoi(argv[1]);
    int status = 0;
    for (int m = 2; m < argc; ++m) {
        std::string path = argv[m];
        for (char& c : path) {
            if (c == '/') {
                c = '\\';
            }
        }
        // A few loads first, so that what Windows itself keeps for a module
        // it has seen (its name, its file mapping data) is counted before.
        for (int i = 0; i < 5; ++i) {
            if (!cycle(path)) {
                return 1;
            }
        }
        const long long before = heapBytesInUse();
        for (int i = 0; i < cycles; ++i) {
            if (!cycle(path)) {
                return 1;
            }
        }
        const long long after = heapBytesInUse();
        const double perLoad = static_cast<double>(after - before) / cycles;
        std::printf("%s: %d loads, heap in use %lld -> %lld bytes, %.1f bytes kept per load\n", path.c_str(),
                    cycles, before, after, perLoad);
        if (perLoad > 1024.0) {
            status = 1;
        }
    }
    return status;
}
