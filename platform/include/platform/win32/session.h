// POSIX declarations of the Windows session calls the system makes.
#pragma once

#include "platform/win32/base.h"
