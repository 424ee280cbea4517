// POSIX declarations of the Windows module calls the system makes.
#pragma once

#include "platform/win32/base.h"
