#include "platform/pipesecurity.h"

#include "SddlDescriptor.h"

namespace orbex::platform {
namespace {

// Protected DACL: SYSTEM (the service's account) may write, built-in Administrators (the wizard
// runs elevated) have full access; nobody else may open the pipe.
constexpr const wchar_t* kServiceOnly = L"D:P(A;;GW;;;SY)(A;;GA;;;BA)";

}  // namespace

struct ServicePipeSecurity::Descriptor {
    SddlDescriptor descriptor{kServiceOnly};
    SECURITY_ATTRIBUTES attributes{};
};

ServicePipeSecurity::ServicePipeSecurity() : m_descriptor(std::make_unique<Descriptor>()) {
    m_error = m_descriptor->descriptor.error();
    if (m_error != ERROR_SUCCESS) return;
    m_descriptor->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    m_descriptor->attributes.lpSecurityDescriptor = m_descriptor->descriptor.get();
    m_descriptor->attributes.bInheritHandle = FALSE;
}

ServicePipeSecurity::~ServicePipeSecurity() = default;

LPSECURITY_ATTRIBUTES ServicePipeSecurity::attributes() {
    return m_error == ERROR_SUCCESS ? &m_descriptor->attributes : nullptr;
}

}  // namespace orbex::platform
