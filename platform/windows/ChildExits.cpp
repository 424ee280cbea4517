#include "platform/childexits.h"

namespace orbex::platform {

// Windows keeps a process's exit code while any handle to it is open.
void keepChildExits() {}

}  // namespace orbex::platform
