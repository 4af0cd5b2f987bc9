// The bytes in use in every heap of the process (Windows), for the tests
// that check a module or an editor gives back what it took.
#pragma once

#include <windows.h>

#include <vector>

namespace brimtone::tests {

inline long long heapBytesInUse() {
    std::vector<HANDLE> heaps(256);
    const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    long long total = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) {
            continue;
        }
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
                total += static_cast<long long>(entry.cbData);
            }
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}

}  // namespace brimtone::tests
