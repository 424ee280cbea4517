// Page memory: each region is a mapping of its own, unmapped whole when it is released. munmap
// needs the size that VirtualFree is not given, so the regions' sizes are kept here.
#include <sys/mman.h>

#include <mutex>
#include <unordered_map>

#include "platform/win32.h"

namespace {

struct Regions {
    std::mutex lock;
    std::unordered_map<void*, SIZE_T> sizes;
};

// Never destroyed: memory may be released while the process exits.
Regions& regions() {
    static auto* all = new Regions;
    return *all;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
    if (address != nullptr || size == 0 || allocationType != (MEM_COMMIT | MEM_RESERVE) ||
        protect != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Regions& all = regions();
    std::lock_guard guard(all.lock);
    all.sizes.emplace(region, size);
    return region;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
    if (size != 0 || freeType != MEM_RELEASE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SIZE_T length = 0;
    {
        Regions& all = regions();
        std::lock_guard guard(all.lock);
        const auto region = all.sizes.find(address);
        if (region == all.sizes.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        length = region->second;
        all.sizes.erase(region);
    }
    munmap(address, length);
    return TRUE;
}
