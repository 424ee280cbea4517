/*
 * Seeds the C library's generator from the millisecond part of the local time, warning on standard
 * error when that part is zero.
 */
#include "common/RandomSeeder.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win32.h"

namespace kw {

RandomSeeder::RandomSeeder() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    seed(now.wMilliseconds % 1000u);
}

void RandomSeeder::seed(unsigned milliseconds) {
    if (milliseconds == 0) std::fputs("Setting random seed of zero!! This is bad!", stderr);
    std::srand(milliseconds);
}

}  // namespace kw
