/*
 * Checks the recorder simulator and its report. The simulator listens on a loopback address, gives
 * each client that says hello the next id, answers logins with a configured result, and turns each
 * message it reads into a line that is kept in memory and written to records.log in the folder.
 * The test thread drives it: each client action is followed by one sim.step, which returns the
 * result code of what it served. RecorderReport::read later counts calls, frames, blocks, session
 * events and errors from what such a folder holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RecorderSim.h"
#include "Report.h"
#include "common/ByteOrder.h"
#include "common/KwMsgCom.h"
#include "common/LibraryOutput.h"
#include "platform/testing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// True when any line holds part anywhere in it.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class RecorderSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Diagnostics are dropped here; the simulator's own lines are read through sim.lines().
        kw::LibraryOutput::setDiagnosticSink([](std::string_view) {});
        folder = orbex::platform::makeTestFolder("recorder-sim");
    }
    void TearDown() override {
        kw::LibraryOutput::setDiagnosticSink({});
        // The folder and everything the run wrote in it are removed after each test.
        std::filesystem::remove_all(folder);
    }

    // Connects a client to the simulator through hello and client id.
    void handshake(RecorderSim& sim, kw::KwMsgCom& client, const char* address) {
        ASSERT_EQ(client.connectNonBlocking(address), 1);
        std::uint32_t waited = 0;
        ASSERT_EQ(client.waitWritable(client.mainSocket(), 2000, nullptr, &waited), 1);
        ASSERT_EQ(client.sendFrame(client.mainSocket(), nullptr, kw::RT_HELLO, 10, 0, nullptr, 0),
                  1);
        // This step has the simulator take the connection and its hello, reported as
        // KWMSG_BOARD_OPEN; the client then waits for the id frame.
        ASSERT_EQ(sim.step(2000), kw::KWMSG_BOARD_OPEN);
        kw::TransportEvent e;
        client.setSelectTimeoutMs(2000);
        client.waitFrame(client.mainSocket(), 0, e, false);
        ASSERT_EQ(e.type, kw::RT_CLIENT_ID);
        std::uint8_t id[4];
        client.readPayload(e, id, sizeof(id));
        // The id comes as four little-endian bytes.
        client.setClientId(kw::LittleEndian::getS32(id, 0));
    }

    std::filesystem::path folder;
};

TEST_F(RecorderSimTest, AcceptsLogsInAndRecordsEveryRecord) {
    // The fourth setting is the login result sent back; here 1, which the client reads as success.
    RecorderSim sim({"127.0.0.41", folder.string(), false, 1, false});
    ASSERT_TRUE(sim.start());
    kw::KwMsgCom client;
    handshake(sim, client, "127.0.0.41");
    EXPECT_EQ(client.clientId(), 1);

    ASSERT_EQ(client.sendLoginRequest("operator", "SECRETSTOREDTEXT", "CLAIM"), 1);
    ASSERT_EQ(sim.step(2000), kw::KWMSG_SUCCESS);
    EXPECT_EQ(client.readLoginResponse(nullptr), kw::KWMSG_SUCCESS);

    // The model carries the client's id, which the lines below show as src=1.
    kw::KwMsg model(static_cast<std::int16_t>(client.clientId()));
    Bytes msg(kw::MAX_MSG_SIZE);
    model.buildClaimRequest(msg, "Desk 7", 3, 3600, 300);
    ASSERT_EQ(client.sendMsgTo(0, msg), kw::KWMSG_SUCCESS);
    ASSERT_EQ(sim.step(2000), kw::KWMSG_SUCCESS);
    Bytes block(kw::MSG_DATA_SIZE, 0);
    model.buildSampleData(block, kw::MsgId(), 0);
    ASSERT_EQ(client.sendData(0, block), kw::KWMSG_SUCCESS);
    // The lines below expect claim, data and metrics at seq 0, 1 and 2, the order they were built
    // in.
    ASSERT_EQ(sim.step(2000), kw::KWMSG_DATA_SUCCESS);
    model.buildMetricsText(msg, "cpu=3");
    ASSERT_EQ(client.sendMsgTo(0, msg), kw::KWMSG_SUCCESS);
    ASSERT_EQ(sim.step(2000), kw::KWMSG_SUCCESS);
    client.closeMainConnection();
    // The client's close reaches the simulator as KWMSG_EBOARD_CLOSED and the line "client 1
    // closed".
    ASSERT_EQ(sim.step(2000), kw::KWMSG_EBOARD_CLOSED);

    const auto& lines = sim.lines();
    EXPECT_TRUE(contains(lines, "client 1 connected from 127.0.0.1"));
    EXPECT_TRUE(contains(lines,
                         "client 1 msg GENERIC_MSG_TYPE_LOGIN_REQ seq=0 src=1 length=215 "
                         "user=operator client=Pixel Herald type=4131 version=2.8.0.2381 "
                         "protocol=2.0.0 channel=CLAIM"));
    EXPECT_TRUE(contains(lines, "client 1 login answered result=1"));
    EXPECT_TRUE(contains(lines,
                         "REMOTE_GATEWAY_MSG_TYPE_CLAIM_REQ seq=0 src=1 length=67 "
                         "channel=Desk 7 detect=3 maxDuration=3600 inactivity=300"));
    EXPECT_TRUE(contains(lines, "client 1 data SAMPLEREADER_MSG_TYPE_DATA seq=1"));
    EXPECT_TRUE(contains(lines, "client 1 msg REMOTE_GATEWAY_MSG_TYPE_METRICS seq=2"));
    EXPECT_TRUE(contains(lines, "client 1 closed"));
    // The password given to the login must appear in no line.
    EXPECT_FALSE(contains(lines, "SECRETSTOREDTEXT"));

    std::ifstream file(folder / "records.log");
    std::vector<std::string> written;
    for (std::string l; std::getline(file, l);) written.push_back(l);
    // The file holds exactly the lines kept in memory, in the same order.
    EXPECT_EQ(written, lines);
}

TEST_F(RecorderSimTest, AnswersWithTheConfiguredLoginResult) {
    // An empty folder and login result -2, which the client reads as KWMSG_AUTHENT_FAIL.
    RecorderSim sim({"127.0.0.42", "", true, -2, false});
    ASSERT_TRUE(sim.start());
    kw::KwMsgCom client;
    handshake(sim, client, "127.0.0.42");
    ASSERT_EQ(client.sendLoginRequest("operator", "x", "17"), 1);
    ASSERT_EQ(sim.step(2000), kw::KWMSG_SUCCESS);
    std::string reason;
    EXPECT_EQ(client.readLoginResponse(&reason), kw::KWMSG_AUTHENT_FAIL);
}

TEST_F(RecorderSimTest, SecondClientGetsTheNextId) {
    RecorderSim sim({"127.0.0.43", "", false, 1, false});
    ASSERT_TRUE(sim.start());
    kw::KwMsgCom first, second;
    handshake(sim, first, "127.0.0.43");
    handshake(sim, second, "127.0.0.43");
    EXPECT_EQ(first.clientId(), 1);
    EXPECT_EQ(second.clientId(), 2);
    // Both connections stay open at once.
    EXPECT_EQ(sim.connectedClients(), 2);
}

// The report reads what a run left in the folder: blocks and events from records.log, frames from
// the call indexes, errors from either.
TEST_F(RecorderSimTest, ReportCountsWhatTheFolderHolds) {
    std::filesystem::create_directories(folder);
    // Two data lines make two blocks; session events are code 1 at seq 4 and 10 and code 12 at seq
    // 9, where text=event=3 must not count as code 3; the block error and frame lost lines are the
    // two errors.
    std::ofstream(folder / "records.log")
        << "client 1 msg REMOTE_GATEWAY_MSG_TYPE_SESSION_EVENT seq=4 src=1 length=284 event=1 "
           "time=5 text=LAB/ann\n"
        << "client 1 data SAMPLEREADER_MSG_TYPE_DATA seq=7 src=1 length=2910\n"
        << "client 1 data SAMPLEREADER_MSG_TYPE_DATA seq=8 src=1 length=2910\n"
        << "block error: bad magic, length or type\n"
        << "client 1 msg REMOTE_GATEWAY_MSG_TYPE_SESSION_EVENT seq=9 src=1 length=284 event=12 "
           "time=6 text=event=3\n"
        << "client 1 msg REMOTE_GATEWAY_MSG_TYPE_SESSION_EVENT seq=10 src=1 length=284 event=1 "
           "time=7 text=\n"
        << "frame lost: the call stopped\n";
    // Writes call-k.idx with the given index text and call-k.bin with that many filler bytes.
    const auto call = [&](int k, const std::string& index, std::size_t bytes) {
        const std::string base = "call-" + std::to_string(k);
        std::ofstream(folder / (base + ".idx")) << index;
        std::ofstream(folder / (base + ".bin")) << std::string(bytes, 'x');
    };
    // Two frames, 201 + 20 = 221 bytes, matching the .bin; the first is the key frame.
    call(1, "start 5.0\nframe 0 201 5.1 key=1\nframe 201 20 5.2 key=0\nstop blocks=2 received=2\n",
         221);
    // The second frame is still being written: not counted yet.
    call(2, "start 9.0\nframe 0 1000 9.1 key=0\nframe 1000 30 9.2 key=0\n", 1010);
    call(4, "start 9.0\nframe 0 7 9.1 key=1\n", 7);  // after a gap: not read

    const RecorderReport r = RecorderReport::read(folder.string());
    // Totals: calls 1 and 2; frames 2 + 1; one key frame; bytes 221 + 1000 = 1221.
    EXPECT_EQ(r.calls, 2);
    EXPECT_EQ(r.frames, 3u);
    EXPECT_EQ(r.keyFrames, 1u);
    EXPECT_EQ(r.frameBytes, 1221u);
    EXPECT_EQ(r.blocks, 2u);
    EXPECT_EQ(r.sessionEvents, (std::map<int, int>{{1, 2}, {12, 1}}));
    EXPECT_EQ(r.blockErrors, 2);
    // The text lists each session event code with its count.
    EXPECT_NE(r.text().find("session events code 1: 2, code 12: 1\n"), std::string::npos)
        << r.text();
}

}  // namespace
