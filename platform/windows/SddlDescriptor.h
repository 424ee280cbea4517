// A security descriptor built from its SDDL text, freed with the object; the Windows build's
// pipe, key and folder protections each hold one for the call that applies it.
#pragma once

#include "platform/win32.h"

namespace orbex::platform {

class SddlDescriptor {
public:
    explicit SddlDescriptor(const wchar_t* sddl) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                  &m_descriptor, nullptr)) {
            m_error = GetLastError();
        }
    }
    ~SddlDescriptor() {
        if (m_descriptor != nullptr) LocalFree(m_descriptor);
    }
    SddlDescriptor(const SddlDescriptor&) = delete;
    SddlDescriptor& operator=(const SddlDescriptor&) = delete;

    // ERROR_SUCCESS, or why the text could not be turned into a descriptor.
    DWORD error() const { return m_error; }
    PSECURITY_DESCRIPTOR get() const { return m_descriptor; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    DWORD m_error = ERROR_SUCCESS;
};

}  // namespace orbex::platform
