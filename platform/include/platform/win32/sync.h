// POSIX declarations of the Windows sync calls the system makes.
#pragma once

#include "platform/win32/base.h"
