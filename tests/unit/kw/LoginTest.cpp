/*
 * Tests the login exchange over a LoopbackLink. The client sends a login request; the fixture's
 * answer method receives it on the server side, keeps the parsed request and header, and replies
 * with a login response carrying the chosen result. The tests check the request fields, how each
 * result maps to a return code and whether the main socket stays open, that a non-login first
 * message is consumed as an error, a read timeout, and the blocking login call answered from
 * another thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LoopbackLink.h"
#include "common/KwMsg.h"
#include "common/MsgHeader.h"
#include "common/MsgReader.h"
#include "common/TextField.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The server answers the client's login request with the given result.
class Login : public ::testing::Test {
protected:
    // The request is read with MsgReader, the response is built from a KwMsg(0) model, and a
    // non-empty reason is copied into at most 32 bytes at offset 94 of the response.
    void answer(LoopbackLink& link, int id, std::int32_t result, const std::string& reason = "") {
        Bytes msg(kw::MAX_MSG_SIZE);
        ASSERT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_SUCCESS);
        request = kw::MsgReader::loginRequest(msg);
        requestHeader = kw::MsgHeader::read(msg);
        kw::KwMsg model(0);
        Bytes rsp(kw::MAX_MSG_SIZE);
        model.buildLoginResponse(rsp, result, "2.0.0", "Recorder");
        if (!reason.empty()) kw::TextField::copyBounded(rsp, 94, reason, 32);
        ASSERT_EQ(link.server.sendMsgTo(id, rsp), kw::KWMSG_SUCCESS);
    }
    kw::LoginRequest request;
    kw::MsgHeader requestHeader;
};

TEST_F(Login, RequestCarriesTheServiceTexts) {
    LoopbackLink link(31);
    const int id = link.connect();
    // sendLoginRequest returns 1 on success; the unconnected endpoint test expects -1.
    ASSERT_EQ(link.client.sendLoginRequest("operator", "0123ABCD", "CLAIM"), 1);
    answer(link, id, 1);
    EXPECT_EQ(request.userName, "operator");
    EXPECT_EQ(request.password, "0123ABCD");
    EXPECT_EQ(request.protocolVersion, "2.0.0");
    EXPECT_EQ(request.clientName, "Pixel Herald");
    EXPECT_EQ(request.flag, 1);
    EXPECT_EQ(request.channelIdentity, "CLAIM");
    EXPECT_EQ(request.clientType, 4131u);
    EXPECT_EQ(request.clientVersion, "2.8.0.2381");
    // The request is the first message from the client, so its sequence number is 0 and its source
    // id is the server's id for this connection.
    EXPECT_EQ(requestHeader.seqNum, 0);
    EXPECT_EQ(requestHeader.srcId, id);
    std::string reason;
    EXPECT_EQ(link.client.readLoginResponse(&reason), kw::KWMSG_SUCCESS);
}

TEST_F(Login, ResultsMapToCodes) {
    // Result 2 and result 0 leave the socket open, while -1 and -2 close it. The reason is handed
    // out only for -2, but loginReason keeps it in every case.
    const struct {
        int host;
        std::int32_t result;
        int code;
        bool open;
    } cases[] = {
        {32, 2, kw::KWMSG_VERSION_WARN, true},
        {33, -1, kw::KWMSG_VERSION_FAIL, false},
        {34, -2, kw::KWMSG_AUTHENT_FAIL, false},
        {35, 0, kw::KWMSG_ERROR, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        LoopbackLink link(c.host);
        const int id = link.connect();
        ASSERT_EQ(link.client.sendLoginRequest("u", "p", "7"), 1);
        answer(link, id, c.result, "bad password");
        std::string reason;
        EXPECT_EQ(link.client.readLoginResponse(&reason), c.code);
        EXPECT_EQ(link.client.mainSocket() != INVALID_SOCKET, c.open);
        EXPECT_EQ(reason, c.result == -2 ? "bad password" : "");
        EXPECT_EQ(link.client.loginReason(), "bad password");
    }
}

TEST_F(Login, AnotherFirstMessageIsAnErrorAndConsumed) {
    LoopbackLink link(36);
    const int id = link.connect();
    kw::KwMsg model(0);
    Bytes ping(kw::MAX_MSG_SIZE);
    model.buildPing(ping, 5);
    ASSERT_EQ(link.server.sendMsgTo(id, ping), kw::KWMSG_SUCCESS);
    Bytes rsp(kw::MAX_MSG_SIZE);
    model.buildLoginResponse(rsp, 1, "2.0.0", "Recorder");
    ASSERT_EQ(link.server.sendMsgTo(id, rsp), kw::KWMSG_SUCCESS);
    // The ping is consumed and reported as an error, so the next call finds the login response.
    EXPECT_EQ(link.client.readLoginResponse(nullptr), kw::KWMSG_ERROR);
    EXPECT_EQ(link.client.readLoginResponse(nullptr), kw::KWMSG_SUCCESS);
}

TEST_F(Login, SilentRecorderClosesTheConnection) {
    LoopbackLink link(37);
    link.connect();
    link.client.setSelectTimeoutMs(20);
    // With nothing sent, the 20 ms select timeout expires; the client then closes its main socket.
    EXPECT_EQ(link.client.readLoginResponse(nullptr), kw::KWMSG_ERROR);
    EXPECT_EQ(link.client.mainSocket(), INVALID_SOCKET);
}

TEST_F(Login, BlockingLoginHandsOutTheLastField) {
    LoopbackLink link(38);
    const int id = link.connect();
    link.client.setMainReadTimeoutMs(2000);
    std::thread serve([&] { answer(link, id, 1); });
    // 77 is a marker, so the check below proves login overwrote it.
    std::uint32_t last = 77;
    std::string reason;
    // The answer may already be in flight when login() starts to wait: no race on the socket.
    const int rc = link.client.login("u", "p", "CLAIM", &reason, &last);
    serve.join();
    EXPECT_EQ(rc, kw::KWMSG_SUCCESS);
    EXPECT_EQ(last, 0u);
}

TEST(Endpoint, HeaderCheckAndLoginResults) {
    kw::KwMsgCom endpoint;
    kw::LibraryOutput::setDiagnosticSink([](std::string_view) {});
    Bytes msg(64);
    kw::KwMsg model;
    model.buildTokens(msg, 0, 1);
    // A valid tokens message passes the header check.
    EXPECT_TRUE(endpoint.checkHeader(msg));
    kw::LittleEndian::put32(msg, kw::kHdrMsgLength, 2911);
    EXPECT_FALSE(endpoint.checkHeader(msg));
    EXPECT_EQ(endpoint.errors().code(), kw::KWMSG_ERROR);
    msg[0] = 0;
    // With both the first byte and the length wrong, the reported code is EBADMAGIC.
    EXPECT_FALSE(endpoint.checkHeader(msg));
    EXPECT_EQ(endpoint.errors().code(), kw::KWMSG_EBADMAGIC);
    kw::LibraryOutput::setDiagnosticSink({});
    // loginResultFor maps return codes back to the response's result values, the reverse of the
    // table in ResultsMapToCodes.
    EXPECT_EQ(kw::KwMsgCom::loginResultFor(kw::KWMSG_SUCCESS), 1);
    EXPECT_EQ(kw::KwMsgCom::loginResultFor(kw::KWMSG_VERSION_WARN), 2);
    EXPECT_EQ(kw::KwMsgCom::loginResultFor(kw::KWMSG_VERSION_FAIL), -1);
    EXPECT_EQ(kw::KwMsgCom::loginResultFor(kw::KWMSG_AUTHENT_FAIL), -2);
    // Not connected: the send fails, nothing is written anywhere.
    EXPECT_EQ(endpoint.sendLoginRequest("u", "p", "c"), -1);
    EXPECT_EQ(endpoint.closeMainConnection(), kw::KWMSG_ERROR);
}

}  // namespace
