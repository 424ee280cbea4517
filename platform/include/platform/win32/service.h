// POSIX declarations of the Windows service calls the system makes.
#pragma once

#include "platform/win32/base.h"
