// Skips the running test under wine only, where wine does not do as Windows does; the line names
// the test and the difference, so the wine test run can list every such skip.
#pragma once

#include <gtest/gtest.h>

#include "platform/testing.h"

#define SKIP_WHERE_WINE_DIFFERS(difference)                                                        \
    if (orbex::platform::runningUnderWine())                                                       \
    GTEST_SKIP() << "Skipped under wine: "                                                         \
                 << ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()     \
                 << "." << ::testing::UnitTest::GetInstance()->current_test_info()->name() << ": " \
                 << (difference)
