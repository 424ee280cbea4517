#include "platform/pipesecurity.h"

namespace orbex::platform {
namespace {

// Protected DACL: SYSTEM (the service's account) may write, built-in Administrators (the wizard
// runs elevated) have full access; nobody else may open the pipe.
constexpr const wchar_t* kServiceOnly = L"D:P(A;;GW;;;SY)(A;;GA;;;BA)";

}  // namespace

struct ServicePipeSecurity::Descriptor {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
    ~Descriptor() {
        if (descriptor != nullptr) LocalFree(descriptor);
    }
};

ServicePipeSecurity::ServicePipeSecurity() : m_descriptor(std::make_unique<Descriptor>()) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kServiceOnly, SDDL_REVISION_1,
                                                              &m_descriptor->descriptor, nullptr)) {
        m_error = GetLastError();
        return;
    }
    m_descriptor->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    m_descriptor->attributes.lpSecurityDescriptor = m_descriptor->descriptor;
    m_descriptor->attributes.bInheritHandle = FALSE;
}

ServicePipeSecurity::~ServicePipeSecurity() = default;

LPSECURITY_ATTRIBUTES ServicePipeSecurity::attributes() {
    return m_error == ERROR_SUCCESS ? &m_descriptor->attributes : nullptr;
}

}  // namespace orbex::platform
