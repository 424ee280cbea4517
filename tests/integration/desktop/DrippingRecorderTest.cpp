// A recorder that sends a record one byte every 10 s, while it goes on reading what the service
// sends (recorder-sim's drip): the service keeps recording the desktop and sending its data, ends
// the connection once the record has not come whole within the 15 s it is given, connects again,
// and answers a stop at once in the middle of such a record (RecordingDesk).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "RecordingDesk.h"

namespace orbex::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDrip = "drip 10000";
constexpr const char* kDripStarted = "drip ping of ";
constexpr const char* kRecordTimedOut = "Record not whole after 15000 ms, closing fd";
constexpr const char* kConnected = " connected from ";

class DrippingRecorder : public RecordingDesk {
protected:
    // The bytes the service has not read yet from its connection to the recorder: the receive
    // queue of the socket whose peer is the recorder's port 2023 (/proc/net/tcp, addresses as the
    // kernel prints them); nothing while there is no such connection.
    std::optional<unsigned long> unreadFromRecorder() const {
        in_addr recorder{};
        inet_pton(AF_INET, m_address.c_str(), &recorder);
        char peer[16];
        std::snprintf(peer, sizeof peer, "%08X:07E7", recorder.s_addr);
        std::istringstream table(readText("/proc/net/tcp"));
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            if (remote != peer || state != "01") continue;
            return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
        return std::nullopt;
    }

    // Tokens enough for everything recorded while the grants wait behind the dripping record.
    void startRecording() {
        Setup setup;
        setup.recorderArgs = {"--tokens", "30000"};
        start(setup);
        ASSERT_TRUE(recordingWith(5)) << recorderText() << log();
    }
};

TEST_F(DrippingRecorder, RecordingGoesOnAndTheConnectionEndsAfterTheRecordsTimeOut) {
    ASSERT_NO_FATAL_FAILURE(startRecording());
    const auto dripped = std::chrono::steady_clock::now();
    command(kDrip);
    ASSERT_TRUE(recorderShows(kDripStarted)) << recorderText();
    ASSERT_TRUE(logShows(kRecordTimedOut, 60s)) << log();
    const auto closedAfter = std::chrono::steady_clock::now() - dripped;
    // The service took its first byte after the command was written.
    EXPECT_GE(closedAfter, 15s);
    EXPECT_LT(closedAfter, 45s);

    // The recorder sees the connection end and a new one logging in, which carries the recording.
    ASSERT_TRUE(recorderShows("drip ended: the connection is gone")) << recorderText();
    ASSERT_TRUE(eventually(
        [&] {
            const Lines lines = recorderLines();
            const std::size_t again = find(lines, kConnected, find(lines, kDripStarted));
            return count(lines, "LOGIN_REQ", again) >= 1 && count(lines, kDataBlock, again) >= 5;
        },
        60s))
        << recorderText() << log();

    const Lines lines = recorderLines();
    const std::size_t dripStart = find(lines, kDripStarted);
    const std::size_t dripEnd = find(lines, "drip ended", dripStart);
    // While the record dripped, the desktop went on being recorded and sent.
    EXPECT_GE(count(lines, kDataBlock, dripStart) - count(lines, kDataBlock, dripEnd), 20)
        << recorderText();
    // Only the first byte and the one 10 s later reached the service.
    EXPECT_EQ(count(lines, "drip byte ", dripStart), 2) << recorderText();
    EXPECT_FALSE(contains(log(), "select fails")) << log();
}

TEST_F(DrippingRecorder, StopInTheMiddleOfADrippingRecordEndsTheService) {
    ASSERT_NO_FATAL_FAILURE(startRecording());
    command(kDrip);
    ASSERT_TRUE(recorderShows("drip byte 1/")) << recorderText();
    // The service holds the first byte of the record.
    ASSERT_TRUE(eventually([&] { return unreadFromRecorder() == 0ul; })) << recorderText();
    const ToolRun stop = stopOrbexd();
    m_serviceStarted = false;
    EXPECT_TRUE(contains(stop.output, kStopped)) << stop.output << log();
    // The stop did not wait for the record's time-out to free the service.
    EXPECT_FALSE(contains(log(), kRecordTimedOut)) << log();
    EXPECT_TRUE(contains(log(), "RuntimeStateControl thread shutting down")) << log();
    EXPECT_TRUE(eventually([&] { return helperProcesses().empty(); }, 5s)) << log();
    // The recorder saw the connection end with the service, the record still unfinished.
    EXPECT_TRUE(recorderShows("drip ended: the connection is gone")) << recorderText();
}

}  // namespace
}  // namespace orbex::test
