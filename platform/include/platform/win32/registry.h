// POSIX declarations of the Windows registry calls the system makes.
#pragma once

#include "platform/win32/base.h"
