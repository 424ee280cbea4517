/*
 * Wraps sessionId in a sized WTSSESSION_NOTIFICATION and passes it, with the event type, to
 * deliverServiceControl as SERVICE_CONTROL_SESSIONCHANGE.
 */
#include "SessionNotify.h"

#include "platform/scm.h"

namespace orbex::platform {

void deliverSessionChange(DWORD eventType, DWORD sessionId) {
    const WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), sessionId};
    deliverServiceControl(SERVICE_CONTROL_SESSIONCHANGE, eventType, &notification, sizeof notification);
}

}  // namespace orbex::platform
