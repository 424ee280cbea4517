// The lines of a failure retried again and again: each statement's first line, summaries with the
// counts, and one report per attempt.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../WinApi/LoggedTest.h"
#include "logging/FileLog.h"
#include "logging/RepeatedFailure.h"
#include "platform/testing.h"

namespace {

using orbex::platform::TestClock;

class RepeatedFailureTest : public orbex::test::LoggedTest {
protected:
    // One failing attempt as the steps of a helper restart write it.
    void attempt(unsigned pid) {
        const FileLog::ThreadFold folded(&m_failure);
        m_failure.beginAttempt();
        LOG_INFO("creating process \"%s\"", "orbexh.exe");
        LOG_INFO("orbexh.exe process created, PID %u", pid);
        LOG_ERROR("orbexh (PID %u) ended before it listened", pid);
        LOG_ERROR("failed handshake : %s", "authenticatedByServer");
    }

    orbex::platform::ScopedTestClock m_clock;
    RepeatedFailure m_failure;
};

TEST_F(RepeatedFailureTest, WithoutAFailureEveryLineIsWrittenAndEveryErrorReported) {
    {
        const FileLog::ThreadFold folded(&m_failure);
        for (int i = 0; i < 3; ++i) LOG_ERROR("failed handshake : %s", "authenticatedByServer");
    }
    EXPECT_EQ(logCount("failed handshake : authenticatedByServer"), 3u);
    EXPECT_EQ(reports().size(), 3u);
}

TEST_F(RepeatedFailureTest, EachStatementWritesItsFirstLineAndTheEndCountsTheRest) {
    attempt(101);
    attempt(102);
    attempt(103);
    // The numbers differ from one attempt to the next; the statements are the same.
    EXPECT_EQ(logMessages(), (std::vector<std::string>{
                                 "creating process \"orbexh.exe\"",
                                 "orbexh.exe process created, PID 101",
                                 "orbexh (PID 101) ended before it listened",
                                 "failed handshake : authenticatedByServer",
                             }));
    // Only the first error of the first attempt reached the recorder.
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(reports()[0].find("orbexh (PID 101) ended before it listened"), std::string::npos);

    m_failure.end();
    const std::vector<std::string> messages = logMessages();
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 4, messages.end()),
              (std::vector<std::string>{
                  "creating process \"orbexh.exe\" (suppressed 2 times)",
                  "orbexh.exe process created, PID 103 (suppressed 2 times)",
                  "orbexh (PID 103) ended before it listened (suppressed 2 times)",
                  "failed handshake : authenticatedByServer (suppressed 2 times)",
              }));
    EXPECT_EQ(logCount(" error ["), 4u) << "a summary keeps the level of its statement";
    EXPECT_EQ(reports().size(), 1u) << "summaries are not reported";

    // The next failure starts afresh.
    attempt(104);
    EXPECT_EQ(logCount("orbexh (PID 104) ended before it listened"), 1u);
    EXPECT_EQ(reports().size(), 2u);
}

TEST_F(RepeatedFailureTest, NewStatementOfALaterAttemptIsWrittenAndReportedOnce) {
    attempt(101);
    for (int i = 0; i < 2; ++i) {
        const FileLog::ThreadFold folded(&m_failure);
        m_failure.beginAttempt();
        LOG_INFO("failed to connect to orbexh: %d", 10061);
        LOG_ERROR("orbexh (PID %u) did not listen within %d checks", 200u + i, 10);
    }
    EXPECT_EQ(logCount("failed to connect to orbexh: 10061"), 1u);
    EXPECT_EQ(logCount("did not listen within 10 checks"), 1u);
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_NE(reports()[1].find("orbexh (PID 200) did not listen within 10 checks"),
              std::string::npos);
}

TEST_F(RepeatedFailureTest, SummaryEveryFewMinutesWhileTheFailureLasts) {
    attempt(101);
    attempt(102);
    TestClock::advance(RepeatedFailure::kSummaryPeriodMs - 1);
    attempt(103);
    EXPECT_EQ(logMessages().size(), 4u) << "no summary before the period is over";
    TestClock::advance(1);
    attempt(104);
    // The first line of the attempt brought the summaries of what went before it; the attempt's
    // own lines are counted for the next summary.
    std::vector<std::string> messages = logMessages();
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages[4], "creating process \"orbexh.exe\" (suppressed 2 times)");
    EXPECT_EQ(messages[6], "orbexh (PID 103) ended before it listened (suppressed 2 times)");
    EXPECT_EQ(reports().size(), 1u);

    m_failure.end();
    messages = logMessages();
    ASSERT_EQ(messages.size(), 12u);
    EXPECT_EQ(messages[8], "creating process \"orbexh.exe\" (suppressed 1 times)");
    EXPECT_EQ(messages[10], "orbexh (PID 104) ended before it listened (suppressed 1 times)");
}

TEST_F(RepeatedFailureTest, LinesOutsideTheScopeAndOfOtherThreadsAreNotFolded) {
    attempt(101);
    attempt(102);
    for (int i = 0; i < 2; ++i) LOG_ERROR("orbexh (PID %d) ended before it listened", 300 + i);
    std::thread other([&] {
        LOG_INFO("orbexh.exe process created, PID %u", 400u);
        LOG_INFO("orbexh.exe process created, PID %u", 401u);
    });
    {
        // The other thread logs while this one has the scope open.
        const FileLog::ThreadFold folded(&m_failure);
        other.join();
    }
    EXPECT_EQ(logCount("ended before it listened"), 3u);
    EXPECT_EQ(logCount("process created"), 3u);
    EXPECT_EQ(reports().size(), 3u);
}

}  // namespace
