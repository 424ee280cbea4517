// The process's table of kernel handles. Every object a Windows call hands out as a HANDLE lives
// here until CloseHandle; the count lets tests catch leaks.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/base.h"

namespace orbex::platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

class HandleTable {
public:
    static HandleTable& instance();

    HANDLE insert(std::shared_ptr<KernelObject> object, DWORD access);
    std::shared_ptr<KernelObject> get(HANDLE handle, DWORD* access = nullptr) const;
    template <class T>
    std::shared_ptr<T> getAs(HANDLE handle, DWORD* access = nullptr) const {
        return std::dynamic_pointer_cast<T>(get(handle, access));
    }
    bool erase(HANDLE handle);
    std::size_t size() const;

private:
    struct Entry {
        std::shared_ptr<KernelObject> object;
        DWORD access;
    };
    mutable std::mutex m_mutex;
    std::map<HANDLE, Entry> m_entries;
    std::uintptr_t m_next = 0x1000;
};

}  // namespace orbex::platform
