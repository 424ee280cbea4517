// Delivery of session changes to the running services, as the Service Control Manager does.
#pragma once

#include "platform/win32.h"

namespace orbex::platform {

void deliverSessionChange(DWORD eventType, DWORD sessionId);

}  // namespace orbex::platform
