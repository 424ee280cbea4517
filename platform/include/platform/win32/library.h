// POSIX declarations of the Windows library calls the system makes.
#pragma once

#include "platform/win32/base.h"
