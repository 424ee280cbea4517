/*
 * Drives the recorder connection through its channel claim and checks the result byte for byte.
 * The connection is built from registry channel values, brought up against FakeRecorder, and
 * logged in; expected messages are assembled by hand with putHeader and putText. Recorder answers
 * are built with the recorder's own message model. Tests then check the wizard pipe lines, the
 * registry, the owner's socket watches and events, the log, and the claim attempt counter. The
 * cases cover claiming a new channel, reclaiming by number, migrating by legacy serial, refusals,
 * control characters in recorder text, and malformed confirmations.
 */
#include <algorithm>
#include <cstring>

#include "ConnectionFixture.h"
#include "Control/PerformanceCounters.h"
#include "common/TextField.h"

namespace {

using LE = kw::LittleEndian;
using Bytes = std::vector<std::uint8_t>;

// Copies the text without a terminator. Buffers start zeroed, so a text shorter than its field
// stays terminated. The caller must keep offset + size inside msg.
void putText(Bytes& msg, std::size_t offset, const std::string& text) {
    std::memcpy(msg.data() + offset, text.data(), text.size());
}

// The header every message of the service carries, as the recorder reads it.
void putHeader(Bytes& msg, std::uint16_t seq, std::uint16_t src, std::uint16_t cls,
               std::uint16_t type) {
    // Offsets: 0 the fixed marker, 2 the total length taken from msg.size() (so msg must be sized
    // first), 6 sequence, 8 source, 10 class, 12 type, 18 source again. Bytes 14 to 17 and 20 to
    // 21 stay zero.
    LE::put16(msg, 0, 0xC0DE);
    LE::put32(msg, 2, static_cast<std::uint32_t>(msg.size()));
    LE::put16(msg, 6, seq);
    LE::put16(msg, 8, src);
    LE::put16(msg, 10, cls);
    LE::put16(msg, 12, type);
    LE::put16(msg, 18, src);
}

// The 215-byte login, class 1 type 0 from sender 5, with text fields every 32 bytes from offset
// 22. Only the claim text at 155 varies: "CLAIM" while a claim is pending, or the channel id once
// it is usable, as in "CH-1".
Bytes expectedLogin(const std::string& claimText) {
    Bytes msg(215, 0);
    putHeader(msg, 0, 5, 1, 0);
    putText(msg, 22, "svc");
    putText(msg, 54, "EnC0dedPassw0rd!");
    putText(msg, 86, "2.0.0");
    putText(msg, 118, "Pixel Herald");
    msg[150] = 1;
    LE::put32(msg, 151, 0xD00D);
    putText(msg, 155, claimText);
    LE::put32(msg, 187, 0xD00D);
    LE::put32(msg, 191, 4131);
    LE::put32(msg, 195, 0xD00D);
    putText(msg, 199, "2.8.0.2381");
    return msg;
}

// The model builds into a full-size buffer as client 0, and the message is cut to its 167 bytes on
// the wire.
Bytes claimResponse(bool success, const std::string& claimId, const std::string& text) {
    Bytes msg(kw::MAX_MSG_SIZE, 0);
    kw::KwMsg model(0);
    model.buildClaimResponse(msg, success, claimId, text);
    msg.resize(167);
    return msg;
}

using Lines = std::vector<std::string>;

class KWConnectionClaimTest : public ConnectionFixture {};

// With id "CLAIM" the same sendLogin sends a 67-byte claim request right after the login: class 12
// type 15, name at 22, detect type at 55, and fixed values at 59 and 63. The answer then brings
// the pipe lines, the stored id, a cleared reclaim flag and serial, one call start, event 8, and a
// claim counter reset to 0.
TEST_F(KWConnectionClaimTest, NewChannelClaimIsSentBehindTheLoginAndStoredWhenGranted) {
    ChannelValues values;
    values.id = "CLAIM";
    values.channelName = "Desk 7";
    values.detectType = 3;
    values.claimExisting = 0;
    values.legacySerial = "";
    makeConnection(values);
    int callStarts = 0;
    connection->setCallStartHandler([&] { ++callStarts; });
    connectAndConfirm();
    ASSERT_EQ(connection->sendLogin(), 1);

    EXPECT_EQ(recorder.readMessage(), expectedLogin("CLAIM"));
    Bytes claim(67, 0);
    putHeader(claim, 0, 5, 12, 15);
    putText(claim, 22, "Desk 7");
    LE::put32(claim, 55, 3);
    LE::put32(claim, 59, 600);
    LE::put32(claim, 63, 120);
    EXPECT_EQ(recorder.readMessage(), claim) << "claim request right behind the login";
    // Before any answer the connection already counts as connected at index 0, and the write watch
    // is dropped once the login is out.
    EXPECT_EQ(connection->connectionIndex(), 0);
    EXPECT_TRUE(connection->connected());
    EXPECT_FALSE(owner.writeSockets.count("recwrite"));

    recorder.sendLoginResponse(1);
    ASSERT_EQ(connection->getAuthResponse(), kw::KWMSG_SUCCESS);
    recorder.send(50, claimResponse(true, "CH-4711", "ok"));
    receive();

    EXPECT_EQ(pipe->lines(),
              (Lines{"Connected to recorder", "Claiming resources for [Desk 7]",
                     "Waiting on response from recorder...", "Starting record", "SETUPOK"}));
    EXPECT_EQ(registryText(L"id"), "CH-4711");
    EXPECT_FALSE(serviceKey().value(L"ClaimExistingChannel").queryDword());
    EXPECT_FALSE(registryText(L"LegacySerial"));
    EXPECT_EQ(connection->channelId(), "CH-4711");
    EXPECT_TRUE(connection->hasUsableChannelId());
    EXPECT_EQ(callStarts, 1);
    EXPECT_EQ(owner.events, (std::vector<std::uint16_t>{8}));
    EXPECT_EQ(connection->claimAttempts(), 0);
}

// With the owner's session down, a granted claim stores the id and ends in SETUPOK, but posts no
// event and prints no "Starting record".
TEST_F(KWConnectionClaimTest, GrantedClaimOutsideAConnectedSessionPostsNoEvent) {
    ChannelValues values;
    values.id = "CLAIM";
    makeConnection(values);
    owner.sessionUp = false;
    logIn();
    recorder.send(50, claimResponse(true, "CH-9", ""));
    receive();
    EXPECT_TRUE(owner.events.empty());
    EXPECT_EQ(registryText(L"id"), "CH-9");
    const Lines lines = pipe->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "SETUPOK");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Starting record"), 0) << "mode is not On";
}

// Id "12" with the reclaim flag isn't usable yet, so a 90-byte reclaim (class 12 type 16) follows
// the login. It carries 12 as a signed number at 22 and leaves the serial field at 26 empty;
// granting it clears the flag.
TEST_F(KWConnectionClaimTest, ReclaimSendsTheChannelNumberAndAnEmptySerial) {
    ChannelValues values;
    values.id = "12";
    values.claimExisting = 1;
    makeConnection(values);
    EXPECT_FALSE(connection->hasUsableChannelId());
    connectAndConfirm();
    ASSERT_EQ(connection->sendLogin(), 1);
    EXPECT_EQ(recorder.readMessage(), expectedLogin("CLAIM"));
    Bytes reclaim(90, 0);
    putHeader(reclaim, 0, 5, 12, 16);
    LE::putS32(reclaim, 22, 12);
    EXPECT_EQ(recorder.readMessage(), reclaim);
    EXPECT_EQ(pipe->lines(), (Lines{"Connected to recorder", "Reclaiming existing channel 12",
                                    "Waiting on response from recorder..."}));
    recorder.sendLoginResponse(1);
    ASSERT_EQ(connection->getAuthResponse(), kw::KWMSG_SUCCESS);
    recorder.send(50, claimResponse(true, "12", ""));
    receive();
    EXPECT_FALSE(serviceKey().value(L"ClaimExistingChannel").queryDword());
    EXPECT_TRUE(connection->hasUsableChannelId());
}

// Migration sends -1 as the channel number and the legacy serial at 26. This path prints no
// "Waiting on response" line, and a grant removes LegacySerial and stores the new id.
TEST_F(KWConnectionClaimTest, MigrationSendsTheLegacySerialAndEmptiesItWhenGranted) {
    ChannelValues values;
    values.id = "MIGRATE";
    values.legacySerial = "BRD-00-1234";
    makeConnection(values);
    connectAndConfirm();
    ASSERT_EQ(connection->sendLogin(), 1);
    EXPECT_EQ(recorder.readMessage(), expectedLogin("CLAIM"));
    Bytes reclaim(90, 0);
    putHeader(reclaim, 0, 5, 12, 16);
    LE::putS32(reclaim, 22, -1);
    putText(reclaim, 26, "BRD-00-1234");
    EXPECT_EQ(recorder.readMessage(), reclaim);
    EXPECT_EQ(pipe->lines(), (Lines{"Connected to recorder", "Migrate from legacy configuration"}));
    recorder.sendLoginResponse(1);
    ASSERT_EQ(connection->getAuthResponse(), kw::KWMSG_SUCCESS);
    recorder.send(50, claimResponse(true, "CH-77", ""));
    receive();
    EXPECT_FALSE(registryText(L"LegacySerial"));
    EXPECT_EQ(registryText(L"id"), "CH-77");
}

// Without a serial no reclaim goes out and the setup reports SETUPFAIL, yet the login itself was
// sent and the connection stays up.
TEST_F(KWConnectionClaimTest, MigrationWithoutSerialFailsTheSetupButCompletesTheLogin) {
    ChannelValues values;
    values.id = "MIGRATE";
    makeConnection(values);
    connectAndConfirm();
    ASSERT_EQ(connection->sendLogin(), 1);
    EXPECT_EQ(recorder.readMessage(), expectedLogin("CLAIM"));
    EXPECT_TRUE(recorder.quiet()) << "no reclaim request without a serial";
    EXPECT_EQ(pipe->lines(),
              (Lines{"Connected to recorder", "Migrate from legacy configuration",
                     "We need to migrate but don't have the old board serial number (it's "
                     "currently set to '')",
                     "SETUPFAIL"}));
    EXPECT_TRUE(connection->connected());
}

// The default values hold a usable id, "CH-1". Seven connect and disconnect rounds leave the
// attempt counter at 0 because no claim is pending, and the login carries the id with no claim
// request after it.
TEST_F(KWConnectionClaimTest, UsableIdGoesOutAsTheClaimTextWithoutAClaimRequest) {
    makeConnection(ChannelValues{});
    for (int attempt = 0; attempt < 7; ++attempt) {
        ASSERT_EQ(connection->recConnectNonBlock(), 1);
        ASSERT_TRUE(recorder.accept());
        connection->disconnect();
        recorder.dropClient();
    }
    EXPECT_EQ(connection->claimAttempts(), 0);
    connectAndConfirm();
    ASSERT_EQ(connection->sendLogin(), 1);
    EXPECT_EQ(recorder.readMessage(), expectedLogin("CH-1"));
    EXPECT_TRUE(recorder.quiet());
    EXPECT_EQ(pipe->lines(), (Lines{"Connected to recorder"}));
}

// With no host each attempt returns -3. Attempt 1 gives the no-host line and SETUPFAIL; attempts 2
// to 5 add "Attempting to connect again... (n/5)" before those. Attempts 6 and 7 only say the
// claim failed, and the counter stops at 5.
TEST_F(KWConnectionClaimTest, PendingClaimGivesUpAfterFiveAttempts) {
    ChannelValues values;
    values.id = "CLAIM";
    values.host = "";
    makeConnection(values);
    const std::string noHost =
        "Can't find the recorder's IP in the registry. Not attempting a connect.";
    Lines expected;
    for (int attempt = 1; attempt <= 7; ++attempt) {
        EXPECT_EQ(connection->recConnectNonBlock(), -3);
        if (attempt >= 2 && attempt <= 5) {
            expected.push_back("Attempting to connect again... (" + std::to_string(attempt) +
                               "/5)");
        }
        if (attempt <= 5) {
            expected.insert(expected.end(), {noHost, "SETUPFAIL"});
        } else {
            expected.insert(expected.end(), {"Failed to claim the channel", "SETUPFAIL"});
        }
    }
    EXPECT_EQ(pipe->lines(), expected);
    EXPECT_EQ(connection->claimAttempts(), 5);
}

TEST_F(KWConnectionClaimTest, RefusedLoginEndsTheClaimAttempts) {
    ChannelValues values;
    values.id = "CLAIM";
    makeConnection(values);
    connectAndConfirm();
    ASSERT_EQ(connection->sendLogin(), 1);
    // The login and the claim request, read and discarded.
    recorder.readMessage();
    recorder.readMessage();
    recorder.sendMessage([](kw::KwMsg& m, std::span<std::uint8_t> msg) {
        m.buildLoginResponse(msg, -2, "2.0.0", "Recorder");
        // The refusal's reason text, at offset 94 and bounded to 32 bytes.
        kw::TextField::copyBounded(msg, 94, "wrong password", 32);
    });
    EXPECT_EQ(connection->getAuthResponse(), kw::KWMSG_AUTHENT_FAIL);
    connection->disconnect();
    // Drains the earlier lines, so the next check sees only this attempt's lines.
    pipe->lines();
    // After a refused login, the next attempt gives up at once with "Failed to claim the channel"
    // and doesn't count down the attempts.
    EXPECT_EQ(connection->recConnectNonBlock(), -3);
    EXPECT_EQ(pipe->lines(), (Lines{"Failed to claim the channel", "SETUPFAIL"}));
}

TEST_F(KWConnectionClaimTest, RefusedLoginReportsTheReason) {
    makeConnection(ChannelValues{});
    connectAndConfirm();
    ASSERT_EQ(connection->sendLogin(), 1);
    recorder.readMessage();
    recorder.sendMessage([](kw::KwMsg& m, std::span<std::uint8_t> msg) {
        m.buildLoginResponse(msg, -2, "2.0.0", "Recorder");
        kw::TextField::copyBounded(msg, 94, "wrong password", 32);
    });
    EXPECT_EQ(connection->getAuthResponse(), kw::KWMSG_AUTHENT_FAIL);
    EXPECT_EQ(pipe->lines(),
              (Lines{"Connected to recorder", "Authentication failure. wrong password"}));
}

TEST_F(KWConnectionClaimTest, RefusedClaimDisconnectsAndStopsFurtherAttempts) {
    ChannelValues values;
    values.id = "CLAIM";
    makeConnection(values);
    logIn();
    recorder.readMessage();  // the claim request
    pipe->lines();
    const std::int32_t unknown =
        PerformanceCounters::instance().add(0, "KWConnection.KWMSG_UNKNOWN");
    recorder.send(50, claimResponse(false, "", "No free channel licence"));
    receive();
    EXPECT_EQ(PerformanceCounters::instance().get("KWConnection.KWMSG_UNKNOWN"), unknown)
        << "the pass ends with the connection";
    EXPECT_EQ(pipe->lines(), (Lines{"Channel claim failed: No free channel licence", "SETUPFAIL"}));
    EXPECT_FALSE(connection->connected());
    // The refusal drops the connection, keeps the placeholder id "CLAIM" in the registry, and
    // makes the next attempt fail at once.
    EXPECT_EQ(connection->connectionIndex(), KWConnection::kNoConnection);
    EXPECT_EQ(registryText(L"id"), "CLAIM");
    EXPECT_EQ(connection->recConnectNonBlock(), -3);
    EXPECT_EQ(pipe->lines(), (Lines{"Failed to claim the channel", "SETUPFAIL"}));
}

// A recorder text that would forge a line of the service's own, and how the log shows it: its
// line breaks and other control characters (C0, DEL and C1, bytes read as Latin-1) as spaces, its
// Latin-1 letters as they came.
const std::string kForgingText =
    "No licence\r\n2026-12-16T01:00:00 info [1:1] KWConnection[1] Claim is good\t\x01\x1b[2J"
    "\x7f\x85\x9f\xa0\xe9.";
// Each control character becomes one space: \r\n gives two spaces, \t \x01 \x1b give three before
// "[2J", and \x7f \x85 \x9f give three more. \xa0 and \xe9 aren't control characters and stay as
// they are.
const std::string kForgingTextLogged =
    "No licence  2026-12-16T01:00:00 info [1:1] KWConnection[1] Claim is good   [2J"
    "   \xa0\xe9.";

// The log shows the recorder's text as one line; the pipe passes it on as it came, since the
// wizard shows each of its lines as one line itself.
TEST_F(KWConnectionClaimTest, RefusedClaimTextIsOneLineInTheLog) {
    keepLog();
    ChannelValues values;
    values.id = "CLAIM";
    makeConnection(values);
    logIn();
    recorder.readMessage();  // the claim request
    pipe->lines();
    // The log is empty before the answer, so the lines checked below come from the refusal alone.
    ASSERT_EQ(logMessages(), Lines{});
    recorder.send(50, claimResponse(false, "", kForgingText));
    receive();
    EXPECT_EQ(logMessages(),
              (Lines{"Channel claim failed, disconnecting: Recorder says " + kForgingTextLogged,
                     "KWConnection::clientDisconnected"}));
    EXPECT_EQ(pipe->lines(), (Lines{"Channel claim failed: " + kForgingText, "SETUPFAIL"}));
}

TEST_F(KWConnectionClaimTest, RefusedLoginReasonIsOneLineInTheLog) {
    keepLog();
    makeConnection(ChannelValues{});
    connectAndConfirm();
    ASSERT_EQ(connection->sendLogin(), 1);
    recorder.readMessage();
    // "\r\n" becomes two spaces and "\t\x01\x7f\x85\x9f" becomes five, giving "bad  user     \xe9"
    // in the log, while the pipe gets the reason unchanged.
    const std::string reason = "bad\r\nuser\t\x01\x7f\x85\x9f\xe9";
    recorder.sendMessage([&](kw::KwMsg& m, std::span<std::uint8_t> msg) {
        m.buildLoginResponse(msg, -2, "2.0.0", "Recorder");
        kw::TextField::copyBounded(msg, 94, reason, 32);
    });
    EXPECT_EQ(connection->getAuthResponse(), kw::KWMSG_AUTHENT_FAIL);
    EXPECT_EQ(logMessages(), Lines{"Authentication failure. bad  user     \xe9"});
    EXPECT_EQ(pipe->lines(), (Lines{"Connected to recorder", "Authentication failure. " + reason}));
}

// The granted id is stored and used as the recorder gave it: only its log line changes.
TEST_F(KWConnectionClaimTest, GrantedClaimIdIsOneLineInTheLogAndStoredAsGiven) {
    keepLog();
    ChannelValues values;
    values.id = "CLAIM";
    makeConnection(values);
    logIn();
    recorder.readMessage();  // the claim request
    ASSERT_EQ(logMessages(), Lines{});
    // The log shows "CH  9  " (\r\n as two spaces, \t and \x85 as two more), while the registry
    // keeps the id byte for byte.
    const std::string id = "CH\r\n9\t\x85";
    recorder.send(50, claimResponse(true, id, ""));
    receive();
    EXPECT_EQ(logMessages(), Lines{"Claim is good, claim Id CH  9  "});
    EXPECT_EQ(registryText(L"id"), id);
}

// An empty claimExisting or legacySerial leaves that channel value as the fixture sets it; granted
// picks the recorder's answer.
struct PendingClaimCase {
    const char* name;
    std::string id;
    std::optional<std::uint32_t> claimExisting;
    std::optional<std::string> legacySerial;
    bool granted;
};

class PendingClaimTest : public ConnectionFixture,
                         public ::testing::WithParamInterface<PendingClaimCase> {};

// A recorder may send its configuration before it answers a claim: the setup's final word is
// then the claim's answer alone, and a configuration after a granted claim says "SETUPOK" again.
TEST_P(PendingClaimTest, ConfigurationBeforeTheClaimAnswerGivesNoFinalWord) {
    const PendingClaimCase& c = GetParam();
    ChannelValues values;
    values.id = c.id;
    values.claimExisting = c.claimExisting;
    values.legacySerial = c.legacySerial;
    makeConnection(values);
    logIn();
    recorder.readMessage();  // the claim or reclaim request
    pipe->lines();
    Bytes config(kw::MAX_MSG_SIZE, 0);
    kw::KwMsg model(0);
    model.buildConfig(config, kw::RecorderConfig{});
    config.resize(59);

    recorder.send(50, config);
    receive();
    EXPECT_EQ(pipe->lines(), (Lines{"Received configuration from recorder"}));
    recorder.send(50, claimResponse(c.granted, c.granted ? "CH-31" : "", "No licence"));
    receive();
    if (!c.granted) {
        EXPECT_EQ(pipe->lines(), (Lines{"Channel claim failed: No licence", "SETUPFAIL"}));
        EXPECT_EQ(registryText(L"id"), c.id);
        return;
    }
    EXPECT_EQ(pipe->lines(), (Lines{"SETUPOK"}));
    EXPECT_EQ(registryText(L"id"), "CH-31");
    recorder.send(50, config);
    receive();
    EXPECT_EQ(pipe->lines(), (Lines{"Received configuration from recorder", "SETUPOK"}));
}

// Claim, reclaim and migration, each refused and granted; a case's name becomes its test's name.
INSTANTIATE_TEST_SUITE_P(
    Claims, PendingClaimTest,
    ::testing::Values(PendingClaimCase{"ClaimRefused", "CLAIM", {}, {}, false},
                      PendingClaimCase{"ClaimGranted", "CLAIM", {}, {}, true},
                      PendingClaimCase{"ReclaimRefused", "12", 1u, {}, false},
                      PendingClaimCase{"ReclaimGranted", "12", 1u, {}, true},
                      PendingClaimCase{"MigrationRefused", "MIGRATE", {}, "BRD-00-1234", false},
                      PendingClaimCase{"MigrationGranted", "MIGRATE", {}, "BRD-00-1234", true}),
    [](const auto& info) { return info.param.name; });

// A record type and a client id sent in place of a valid confirmation: type 3 with a non-negative
// id.
struct ConfirmCase {
    const char* name;
    std::uint32_t type;
    std::int32_t id;
};

class ConfirmTest : public ConnectionFixture, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmTest, BadConfirmationFailsTheStep) {
    makeConnection(ChannelValues{});
    ASSERT_EQ(connection->recConnectNonBlock(), 1);
    ASSERT_TRUE(recorder.accept());
    ASSERT_EQ(connection->sendInit(), 1);
    // Consumes the init record the connection sent.
    recorder.read();
    Bytes payload(4);
    LE::putS32(payload, 0, GetParam().id);
    recorder.send(GetParam().type, payload);
    // Either a wrong record type or a negative id fails the confirm step with -3 and SETUPFAIL.
    EXPECT_EQ(connection->getConfirm(), -3);
    EXPECT_EQ(pipe->lines(),
              (Lines{"Didn't receive a confirmation message from the recorder.", "SETUPFAIL"}));
}

INSTANTIATE_TEST_SUITE_P(Confirmations, ConfirmTest,
                         ::testing::Values(ConfirmCase{"WrongType", 50, 5},
                                           ConfirmCase{"NegativeId", 3, -2}),
                         [](const auto& info) { return info.param.name; });

TEST_F(KWConnectionClaimTest, ConfirmationThatNeverComesFailsAfterItsWait) {
    makeConnection(ChannelValues{});
    ASSERT_EQ(connection->recConnectNonBlock(), 1);
    ASSERT_TRUE(recorder.accept());
    ASSERT_EQ(connection->sendInit(), 1);
    // Six bytes of a 16-byte header, so the confirm wait runs out and gives -3.
    recorder.sendRaw({3, 0, 0, 0, 0, 0});  // a header cut short
    EXPECT_EQ(connection->getConfirm(), -3);
}

// Each step watches the socket only for what it waits for: a connect under way for writability
// (or an error), the client id for readability, the login for writability again.
TEST_F(KWConnectionClaimTest, EachBringUpStepWatchesOnlyWhatItWaitsFor) {
    makeConnection(ChannelValues{});
    ASSERT_EQ(connection->recConnectNonBlock(), 1);
    // A connect under way is watched only for writability, under "recwrite".
    EXPECT_EQ(owner.writeSockets.at("recwrite"), connection->mainSocket());
    EXPECT_FALSE(owner.readSockets.count("recread"));
    ASSERT_TRUE(recorder.accept());
    EXPECT_FALSE(connection->connectRefused());
    ASSERT_EQ(connection->sendInit(), 1);
    EXPECT_EQ(owner.readSockets.at("recread"), connection->mainSocket());
    EXPECT_FALSE(owner.writeSockets.count("recwrite"));
    ASSERT_TRUE(recorder.read());
    recorder.sendClientId(kClientId);
    ASSERT_EQ(connection->getConfirm(), 1);
    // After the confirm the write watch comes back for sending the login.
    EXPECT_EQ(owner.writeSockets.at("recwrite"), connection->mainSocket());
    ASSERT_EQ(connection->sendLogin(), 1);
    EXPECT_FALSE(owner.writeSockets.count("recwrite"));
    EXPECT_EQ(owner.readSockets.at("recread"), connection->mainSocket());
    // disconnect clears both watches, leaves no tokens, and brings the connected counter back to
    // 0.
    connection->disconnect();
    EXPECT_TRUE(owner.readSockets.empty());
    EXPECT_TRUE(owner.writeSockets.empty());
    EXPECT_EQ(connection->tokensAvailable(), 0);
    EXPECT_EQ(PerformanceCounters::instance().get("KWConn.Connected"), 0);
}

// Nothing listens on the recorder's port: the connect under way is refused, the socket reports an
// error (and is never writable), and the connection says so and lets the socket go.
TEST_F(KWConnectionClaimTest, ConnectToAClosedPortIsSeenAsRefused) {
    ChannelValues values;
    values.host = "127.99." + ownAddress().substr(ownAddress().find('.', 4) + 1);
    makeConnection(values);
    ASSERT_EQ(connection->recConnectNonBlock(), 1);
    const SOCKET s = connection->mainSocket();
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval wait{5, 0};
    // Winsock reports a failed non-blocking connect in the exception set, so exactly one entry is
    // ready and it isn't a writable one.
    ASSERT_EQ(select(0, nullptr, &writable, &failed, &wait), 1);
    EXPECT_EQ(writable.fd_count, 0u);
    EXPECT_TRUE(FD_ISSET(s, &failed));
    // Seeing the refusal also closes the socket and drops both watches.
    EXPECT_TRUE(connection->connectRefused());
    EXPECT_EQ(connection->mainSocket(), INVALID_SOCKET);
    EXPECT_TRUE(owner.writeSockets.empty());
    EXPECT_TRUE(owner.readSockets.empty());
}

TEST_F(KWConnectionClaimTest, WithoutAWizardTheClaimIsStoredAllTheSame) {
    pipe.reset();
    ChannelValues values;
    values.id = "CLAIM";
    makeConnection(values);
    // This pipe is opened after the connection, so it receives none of the lines written below.
    pipe = std::make_unique<PipeServer>();  // too late: the connection opened the pipe once
    logIn();
    recorder.send(50, claimResponse(true, "CH-5", ""));
    receive();
    EXPECT_EQ(registryText(L"id"), "CH-5");
    EXPECT_TRUE(pipe->lines().empty());
}

TEST_F(KWConnectionClaimTest, LongChannelNameIsCutTo511BytesInOneMessage) {
    ChannelValues values;
    values.id = "CLAIM";
    values.channelName = std::string(600, 'n');
    makeConnection(values);
    connectAndConfirm();
    ASSERT_EQ(connection->sendLogin(), 1);
    const Lines lines = pipe->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].size(), 511u);
    EXPECT_EQ(lines[1], ("Claiming resources for [" + std::string(600, 'n')).substr(0, 511));
    recorder.readMessage();
    const Bytes claim = recorder.readMessage();
    ASSERT_EQ(claim.size(), 67u);
    EXPECT_EQ(kw::MsgReader::claimRequest(claim).channelName, std::string(32, 'n'));
}

}  // namespace
