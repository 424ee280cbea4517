// POSIX declarations of the Windows process calls the system makes.
#pragma once

#include "platform/win32/base.h"
