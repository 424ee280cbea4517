// Linked into every test program of the service's code: each case starts with the log writer as a
// fresh process has it, so that records of an earlier case (kept while no file was set, or meant
// for that case's folder) never reach a later case's log file, whichever cases run before it.
#include <gtest/gtest.h>

#include "logging/FileLog.h"

namespace {

class FreshLogPerCase : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { FileLog::reset(); }
};

const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshLogPerCase);
    return true;
}();

}  // namespace
