// POSIX declarations of the Windows iphlp calls the system makes.
#pragma once

#include "platform/win32/base.h"
