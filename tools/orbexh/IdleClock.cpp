/*
 * Reads the X session's idle time from the screen-saver extension: the constructor keeps the
 * display and one reply record only when the extension is present, each seconds() call refills
 * that record, and the destructor frees both.
 */
#include "IdleClock.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

IdleClock::IdleClock(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    int event = 0, error = 0;
    // Without the extension the display is closed and left unset, so seconds() always returns
    // none.
    if (!XScreenSaverQueryExtension(d, &event, &error)) {
        XCloseDisplay(d);
        return;
    }
    m_display = d;
    m_info = XScreenSaverAllocInfo();
}

IdleClock::~IdleClock() {
    if (m_info) XFree(m_info);
    if (m_display) XCloseDisplay(static_cast<Display*>(m_display));
}

std::optional<std::uint32_t> IdleClock::seconds() {
    if (!m_display || !m_info) return std::nullopt;
    auto* d = static_cast<Display*>(m_display);
    auto* info = static_cast<XScreenSaverInfo*>(m_info);
    if (!XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) return std::nullopt;
    // The extension counts milliseconds; integer division drops the remainder, so 2999 ms gives 2.
    return static_cast<std::uint32_t>(info->idle / 1000);
}
