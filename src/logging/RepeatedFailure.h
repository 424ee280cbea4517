// The log lines of a failure that the service meets again and again while it retries the same
// steps, such as a helper that fails every restart the same way. While the failure lasts, each
// statement writes its first line and only counts the later ones (RepeatedLine); lines that
// differ only in their numbers (a process id) count as the same. The counts are written as
// summary lines when the failure ends and every few minutes while it lasts. Of the errors
// written, the first of each attempt goes on to the recorder, so each error reaches it once per
// failure at most. Lines take part while a FileLog::ThreadFold puts the failure in place on their
// thread. Owned by the object that retries, and used on its thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/FileLog.h"
#include "logging/RepeatedLine.h"

class RepeatedFailure : public FileLog::LineFold {
public:
    static constexpr std::uint64_t kSummaryPeriodMs = 5 * 60 * 1000;

    RepeatedFailure() = default;
    RepeatedFailure(const RepeatedFailure&) = delete;
    RepeatedFailure& operator=(const RepeatedFailure&) = delete;

    // The failure is seen; nothing changes while it already lasts.
    void begin();
    // The failing steps are tried once more (the failure begins when it has not yet).
    void beginAttempt();
    // The failure is over: a summary line for each statement that left lines out; the next
    // failure starts afresh.
    void end();
    bool ongoing() const { return m_ongoing; }

    bool leaveOut(const char* level, const std::string& tag, const std::string& message) override;
    bool report() override;

private:
    struct Statement {
        std::string key;
        std::string level;
        std::string tag;
        std::string lastMessage;
        RepeatedLine line;
    };

    // One "... (suppressed N times)" line for each statement with lines left out; ending also
    // ends the statements' runs.
    void writeSummaries(bool ending);

    std::vector<Statement> m_statements;
    bool m_ongoing = false;
    bool m_attemptReported = false;
    std::uint64_t m_lastSummaryTick = 0;
};
