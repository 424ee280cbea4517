// POSIX declarations of the Windows token calls the system makes.
#pragma once

#include "platform/win32/base.h"
