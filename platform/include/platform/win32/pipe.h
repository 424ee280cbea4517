// POSIX declarations of the Windows pipe calls the system makes.
#pragma once

#include "platform/win32/base.h"
