// winlogon.exe of the wine test rig. Wine has no logon process; the service looks one up by name to
// take its token for the helper's environment, so this one only has to exist until the rig ends it.
#include "platform/win32.h"

int main() {
    for (;;) Sleep(INFINITE);
}
