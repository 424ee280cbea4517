#include <gtest/gtest.h>

#include "logging/winErrorText.h"

namespace {

TEST(WinErrorText, SystemTextWithoutLineBreaks) {
    EXPECT_EQ(winErrorText(5), "Access is denied.");
    EXPECT_EQ(winErrorText(2), "The system cannot find the file specified.");
    EXPECT_EQ(winErrorText(0), "");
    EXPECT_EQ(winErrorText(0x7FFFFFF0u), "");  // no text for this code
}

}  // namespace
