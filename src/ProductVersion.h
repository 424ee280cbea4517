/* The service's version, as its version resource and its start-up banner give it. Plain macros:
   the resource compiler reads this header too. */
#pragma once

#define ORBEXD_VERSION 2, 8, 0, 2381
#define ORBEXD_VERSION_TEXT "2.8.0.2381"
#define ORBEXD_BUILD_TEXT "2,8,0,2381"
