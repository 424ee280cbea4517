#include "SessionNotify.h"

namespace orbex::platform {

void deliverSessionChange(DWORD /*eventType*/, DWORD /*sessionId*/) {}

}  // namespace orbex::platform
