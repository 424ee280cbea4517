// The Service Control Manager's own deliveries, for the layer's tools (POSIX build only): the
// controls that Windows sends by itself, never through ControlService.
#pragma once

#include <cstddef>

#include "platform/win32/base.h"

namespace orbex::platform {

// Sends control (SERVICE_CONTROL_SESSIONCHANGE, SERVICE_CONTROL_POWEREVENT,
// SERVICE_CONTROL_PRESHUTDOWN or SERVICE_CONTROL_SHUTDOWN) with its event type and a copy of the
// event data (size bytes, at most 64 KiB; e.g. a WTSSESSION_NOTIFICATION) to every running
// service whose accepted controls include it, as the SCM would. Returns how many services'
// handlers were called, whatever they answered.
int deliverServiceControl(DWORD control, DWORD eventType, const void* eventData, std::size_t size);

}  // namespace orbex::platform
