// POSIX declarations of the Windows adapters calls the system makes.
#pragma once

#include "platform/win32/base.h"
