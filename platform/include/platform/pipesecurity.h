// The security of a pipe that only the service may write to: a narrow interface of ours, since
// Windows needs an explicit security descriptor (SYSTEM writes, Administrators have full access)
// while here every pipe lives in the state root's folder, which only its owner can enter.
#pragma once

#include <memory>

#include "platform/win32.h"

namespace orbex::platform {

class ServicePipeSecurity {
public:
    ServicePipeSecurity();
    ~ServicePipeSecurity();
    ServicePipeSecurity(const ServicePipeSecurity&) = delete;
    ServicePipeSecurity& operator=(const ServicePipeSecurity&) = delete;

    // ERROR_SUCCESS, or why the descriptor could not be built (the pipe must not be created).
    DWORD error() const { return m_error; }
    // For CreateNamedPipeW; null where the platform needs no descriptor.
    LPSECURITY_ATTRIBUTES attributes();

private:
    struct Descriptor;
    std::unique_ptr<Descriptor> m_descriptor;
    DWORD m_error = ERROR_SUCCESS;
};

}  // namespace orbex::platform
