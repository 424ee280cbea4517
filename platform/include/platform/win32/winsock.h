// POSIX declarations of the Windows winsock calls the system makes.
#pragma once

#include "platform/win32/base.h"
