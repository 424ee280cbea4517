// The Windows build's clock calls, routed through the platform's test clock (platform/testing.h)
// as the POSIX layer's are: the real clock and waits, or the test clock while one is installed.
// platform/win32.h maps the Windows names onto these; nothing else includes this header.
#pragma once

namespace orbex::platform::seam {

ULONGLONG getTickCount64();
DWORD getTickCount();
void getSystemTime(LPSYSTEMTIME systemTime);
void getLocalTime(LPSYSTEMTIME systemTime);
void getSystemTimeAsFileTime(LPFILETIME fileTime);
void sleep(DWORD milliseconds);
DWORD waitForSingleObject(HANDLE object, DWORD milliseconds);
int select(int ignored, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
           const timeval* timeout);

}  // namespace orbex::platform::seam
