#include "platform/signalsafe.h"

#include "platform/win32.h"

namespace orbex::platform {

// The C runtime runs a SIGABRT handler on the aborting thread; the kernel's file calls take no
// lock of the runtime's.
bool appendFromSignalHandler(const wchar_t* path, const char* bytes, std::size_t count) {
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr);
    CloseHandle(file);
    return ok && written == count;
}

}  // namespace orbex::platform
