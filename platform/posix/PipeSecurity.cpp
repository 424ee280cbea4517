// Pipes live in the state root's folder (mode 0700, refused otherwise): only its owner reaches
// them, so no descriptor is needed.
#include "platform/pipesecurity.h"

namespace orbex::platform {

struct ServicePipeSecurity::Descriptor {};

ServicePipeSecurity::ServicePipeSecurity() = default;
ServicePipeSecurity::~ServicePipeSecurity() = default;

LPSECURITY_ATTRIBUTES ServicePipeSecurity::attributes() { return nullptr; }

}  // namespace orbex::platform
