#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "LoopbackLink.h"
#include "common/KwMsg.h"
#include "common/LibraryOutput.h"
#include "common/MsgHeader.h"
#include "common/MsgQueue.h"
#include "common/TransportRecord.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kw::KwMsgCom;

Bytes message(kw::KwMsg& model, std::uint16_t tokens) {
    Bytes m(kw::MAX_MSG_SIZE, 0);
    model.buildTokens(m, 0, static_cast<std::int16_t>(tokens));
    return m;
}

// The client's send buffer and the server's receive buffer of the link's connection id, made
// small so that the socket pushes back.
void shrinkBuffers(LoopbackLink& link, int id, int sendBuffer, int receiveBuffer) {
    setsockopt(link.client.mainSocket(), SOL_SOCKET, SO_SNDBUF,
               reinterpret_cast<const char*>(&sendBuffer), sizeof(sendBuffer));
    setsockopt(link.server.socketOf(id), SOL_SOCKET, SO_RCVBUF,
               reinterpret_cast<const char*>(&receiveBuffer), sizeof(receiveBuffer));
}

// A data record filled with fill, carrying number at offset 22.
Bytes numberedBlock(std::uint32_t number, std::uint8_t fill) {
    Bytes block(kw::MSG_DATA_SIZE, fill);
    kw::LittleEndian::put32(block, 22, number);
    return block;
}

// Reads data records on the server until total have come, keeping the number each carries at
// offset 22; a record whose other bytes are not all fill is kept as the number 0xFFFFFFFF.
// Starts once go is set. Gives up when nothing has come for 10 s, so that a lost record fails
// the count instead of holding the test.
std::thread readNumbered(LoopbackLink& link, std::uint32_t total,
                         std::vector<std::uint32_t>& received, const std::atomic<bool>& go,
                         std::uint8_t fill) {
    return std::thread([&link, total, &received, &go, fill] {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Bytes msg(kw::MAX_MSG_SIZE), data(kw::MSG_DATA_SIZE);
        auto lastRecord = std::chrono::steady_clock::now();
        while (received.size() < total &&
               std::chrono::steady_clock::now() - lastRecord < std::chrono::seconds(10)) {
            const int rc = link.server.recvMsg(msg, data, {}, nullptr);
            if (rc == kw::KWMSG_DATA_SUCCESS) {
                const std::uint32_t number = kw::LittleEndian::get32(data, 22);
                received.push_back(data == numberedBlock(number, fill) ? number : 0xFFFFFFFFu);
                lastRecord = std::chrono::steady_clock::now();
            }
            if (rc < 0) break;
        }
    });
}

// Sends what the client's queue still holds as the socket takes it.
void drainQueue(KwMsgCom& c) {
    for (int i = 0; i < 1000 && c.queueOf(0)->bytesQueued() > 0; ++i) {
        std::uint32_t waited = 0;
        c.waitWritable(c.mainSocket(), 100, nullptr, &waited);
        c.flushQueue(c.mainSocket(), c.queueOf(0));
    }
}

TEST(Transport, HelloAssignsAClientId) {
    LoopbackLink link(11);
    EXPECT_EQ(link.connect(), 1);
    EXPECT_EQ(link.client.clientId(), 1);
    EXPECT_EQ(link.server.peerAddressText(1), "127.0.0.1");
    EXPECT_EQ(link.server.connectionCount(), 1);
    EXPECT_NE(link.server.socketOf(1), INVALID_SOCKET);
    // The record header the client now sends carries its id; the receiver goes by the socket.
    const auto header = kw::makeTransportHeader(kw::RT_MSG, 1, 22);
    EXPECT_EQ(Bytes(header.begin(), header.end()),
              (Bytes{50, 0, 0, 0, 1, 0, 0, 0, 22, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Transport, BlockingConnectRequestsItsIdFromAServerThread) {
    LoopbackLink link(12);
    ASSERT_EQ(link.server.listenForClients(link.address.c_str(), kw::RECORDER_PORT, false, true),
              1);
    kw::TransportEvent accepted;
    std::thread serve([&] { link.server.waitEvent(accepted); });
    EXPECT_EQ(link.client.connect(link.address.c_str()), 1);
    serve.join();
    EXPECT_EQ(accepted.type, kw::EVENT_NEW_CONNECTION);
    EXPECT_EQ(link.client.clientId(), accepted.clientId);
}

TEST(Transport, RecordLengthsAtTheirMaxima) {
    LoopbackLink link(13);
    const int id = link.connect();
    KwMsgCom& c = link.client;
    Bytes msg(kw::MAX_MSG_SIZE, 0);
    Bytes payload(2911, 0x11);
    kw::KwMsg model;
    model.buildCatalogued(payload, 8, 1);  // a 2910-byte message

    // Length 0: nothing to read, the event stays as it is.
    ASSERT_EQ(c.sendFrame(c.mainSocket(), nullptr, kw::RT_ID_REQUEST, 10, 0, nullptr, 0), 1);
    kw::TransportEvent e;
    link.server.waitFrame(link.server.socketOf(id), id, e, false);
    ASSERT_EQ(e.type, kw::RT_ID_REQUEST);
    const kw::TransportEvent before = e;
    link.server.readPayload(e, msg.data(), msg.size());
    EXPECT_EQ(e.type, before.type);
    EXPECT_EQ(e.clientId, before.clientId);

    ASSERT_EQ(c.sendFrame(c.mainSocket(), nullptr, kw::RT_MSG, 10, 2910, payload.data(), 0), 1);
    EXPECT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_SUCCESS);
    EXPECT_EQ(kw::msgLengthOf(msg), 2910u);

    ASSERT_EQ(c.sendFrame(c.mainSocket(), nullptr, kw::RT_MSG, 10, 2911, payload.data(), 0), 1);
    EXPECT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_EBOARD_CLOSED);
    EXPECT_EQ(kw::LittleEndian::get16(msg, kw::kHdrSrcId), id);
    EXPECT_EQ(link.server.socketOf(id), INVALID_SOCKET);
    EXPECT_EQ(link.server.connectionCount(), 0);
}

TEST(Transport, ShortMessageRecordIsRefusedAndNeverRepeatsTheLastOne) {
    LoopbackLink link(14);
    link.connect();
    KwMsgCom& c = link.client;
    kw::KwMsg model;
    Bytes good = message(model, 5);
    ASSERT_EQ(c.sendMsg(good), 1);
    const Bytes shortRecord(10, 0x01);
    ASSERT_EQ(c.sendFrame(c.mainSocket(), nullptr, kw::RT_MSG, 10, 10, shortRecord.data(), 0), 1);
    Bytes next = message(model, 6);
    ASSERT_EQ(c.sendMsg(next), 1);

    Bytes msg(kw::MAX_MSG_SIZE, 0);
    ASSERT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_SUCCESS);
    EXPECT_EQ(kw::LittleEndian::getS16(msg, 24), 5);
    EXPECT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_ERROR);
    EXPECT_EQ(kw::MsgHeader::read(msg).headerId, 0);  // nothing of the last message is left
    EXPECT_EQ(kw::LittleEndian::getS16(msg, 24), 0);
    ASSERT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_SUCCESS);
    EXPECT_EQ(kw::LittleEndian::getS16(msg, 24), 6);  // framing kept
}

TEST(Transport, NothingToReadAnswersWouldBlock) {
    LoopbackLink link(15);
    link.connect();
    link.server.setSelectTimeoutMs(0);
    Bytes msg(kw::MAX_MSG_SIZE, 0x55);
    EXPECT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_WOULD_BLOCK);
    EXPECT_EQ(kw::LittleEndian::get16(msg, kw::kHdrSrcId), 0);
}

// A client's look that must not wait goes straight to its one connection's receive: nothing, a
// record that is still coming, the record once whole, and the peer's close each come out as they
// do after a readiness query.
TEST(Transport, LookWithoutWaitAtTheOneConnectionServesWhatHasCome) {
    LoopbackLink link(24);
    const int id = link.connect();
    link.client.setSelectTimeoutMs(0);
    const SOCKET s = link.client.mainSocket();
    kw::KwMsg model;
    const Bytes tokens = message(model, 7);
    const std::uint32_t length = kw::msgLengthOf(tokens);
    const kw::TransportHeaderBytes header = kw::makeTransportHeader(kw::RT_MSG, 0, length);
    Bytes record(header.begin(), header.end());
    record.insert(record.end(), tokens.begin(), tokens.begin() + length);
    Bytes msg(kw::MAX_MSG_SIZE);

    EXPECT_EQ(link.client.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_WOULD_BLOCK);
    for (const std::size_t cut : {std::size_t{10}, std::size_t{20}}) {
        SCOPED_TRACE(cut);  // inside the header, inside the payload
        ASSERT_EQ(link.server.sendRaw(id, record.data(), cut), 1);
        ASSERT_EQ(kw::SockWrap::waitReadable(s, 2000, nullptr), 1);
        EXPECT_EQ(link.client.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_WOULD_BLOCK);
        ASSERT_EQ(link.server.sendRaw(id, record.data() + cut, record.size() - cut), 1);
        ASSERT_EQ(kw::SockWrap::waitReadable(s, 2000, nullptr), 1);
        ASSERT_EQ(link.client.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_SUCCESS);
        EXPECT_TRUE(std::equal(tokens.begin(), tokens.begin() + length, msg.begin()));
        EXPECT_EQ(link.client.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_WOULD_BLOCK);
    }
    link.server.closeConnection(link.server.socketOf(id));
    ASSERT_EQ(kw::SockWrap::waitReadable(s, 2000, nullptr), 1);
    EXPECT_EQ(link.client.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_EBOARD_CLOSED);
    EXPECT_EQ(link.client.mainSocket(), INVALID_SOCKET);
}

TEST(Transport, TwoReadableSocketsAreServedInListOrderWithoutANewSelect) {
    LoopbackLink link(16);
    link.connect();
    kw::KwMsgCom second;
    ASSERT_EQ(second.connectNonBlocking(link.address.c_str()), 1);
    std::uint32_t waited = 0;
    ASSERT_EQ(second.waitWritable(second.mainSocket(), 2000, nullptr, &waited), 1);
    ASSERT_EQ(second.sendFrame(second.mainSocket(), nullptr, kw::RT_HELLO, 10, 0, nullptr, 0), 1);
    kw::TransportEvent e;
    link.server.waitEvent(e);
    ASSERT_EQ(e.type, kw::EVENT_NEW_CONNECTION);
    ASSERT_EQ(e.clientId, 2);

    kw::KwMsg model;
    Bytes fromSecond = message(model, 2);
    Bytes fromFirst = message(model, 1);
    ASSERT_EQ(second.sendMsg(fromSecond), 1);
    ASSERT_EQ(link.client.sendMsg(fromFirst), 1);
    // Both readable before the server looks.
    for (SOCKET s : {link.server.socketOf(1), link.server.socketOf(2)}) {
        ASSERT_EQ(kw::SockWrap::waitReadable(s, 2000, nullptr), 1);
    }
    Bytes msg(kw::MAX_MSG_SIZE);
    ASSERT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_SUCCESS);
    EXPECT_EQ(kw::LittleEndian::getS16(msg, 24), 1);  // client 1 opened first
    link.server.setSelectTimeoutMs(0);
    ASSERT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_SUCCESS);
    EXPECT_EQ(kw::LittleEndian::getS16(msg, 24), 2);
}

TEST(Transport, FailedSendNeverClosesADescriptorTwice) {
    LoopbackLink link(17);
    const int id = link.connect();
    KwMsgCom& c = link.client;
    c.setAllSendTimeoutsMs(200);
    const SOCKET old = c.mainSocket();
    ASSERT_EQ(link.server.closeClient(id), kw::KWMSG_SUCCESS);

    Bytes record(kw::MSG_DATA_SIZE, 0);
    int rc = kw::KWMSG_SUCCESS;
    for (int i = 0; i < 1000 && rc != kw::KWMSG_NOT_CONNECTED; ++i) rc = c.sendData(0, record);
    ASSERT_EQ(rc, kw::KWMSG_NOT_CONNECTED);
    // Shut down, not closed: the number is still ours and the tables still name it.
    EXPECT_EQ(c.socketOf(0), old);
    SOCKET fresh = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(fresh, INVALID_SOCKET);
    EXPECT_NE(fresh, old);

    EXPECT_EQ(c.closeMainConnection(), kw::KWMSG_SUCCESS);
    EXPECT_EQ(c.closeMainConnection(), kw::KWMSG_ERROR);  // nothing left to close
    EXPECT_EQ(c.closeConnection(old), -1);                // no longer ours: left alone
    // The fresh socket, which may now carry the old number's successor, is untouched.
    u_long on = 1;
    EXPECT_EQ(ioctlsocket(fresh, FIONBIO, &on), 0);
    SOCKET reused = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(c.closeConnection(reused), -1);  // a reused number is not the transport's
    EXPECT_EQ(ioctlsocket(reused, FIONBIO, &on), 0);
    closesocket(reused);
    closesocket(fresh);
}

TEST(Transport, ClosedPeerIsReportedWithItsId) {
    LoopbackLink link(18);
    const int id = link.connect();
    link.client.openConnectionQueue(0, 16384, "KWConn");
    EXPECT_EQ(link.client.closeMainConnection(), kw::KWMSG_SUCCESS);
    Bytes msg(kw::MAX_MSG_SIZE);
    EXPECT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_EBOARD_CLOSED);
    EXPECT_EQ(kw::LittleEndian::get16(msg, kw::kHdrSrcId), id);
    EXPECT_EQ(link.client.queueOf(0), nullptr);  // the closed connection's queue is gone
    EXPECT_NE(
        std::find(link.lines.begin(), link.lines.end(),
                  "KWConn p=0 Swait=0 RFillwait=0 Rwait=0 sent=0 rcved=0 queued=0,0-0 error="),
        link.lines.end());
}

TEST(Transport, VariableRecordWithoutStorageIsConsumedWhole) {
    LoopbackLink link(19);
    link.connect();
    kw::KwMsg model;
    Bytes header(kw::VAR_MSG_HEADER_SIZE);
    kw::MsgId id;
    ASSERT_TRUE(model.buildVarMsgHeader(header, 6, 14, id));
    const Bytes a(5, 'a'), b, d(20, 'd');
    ASSERT_EQ(link.client.sendVariableMsg(header, {a, b, d}), 1);
    EXPECT_EQ(kw::LittleEndian::get32(header, kw::kHdrMsgLength), 109u);
    EXPECT_EQ(kw::LittleEndian::get32(header, kw::kVarPayloadSize), 55u);
    Bytes next = message(model, 9);
    ASSERT_EQ(link.client.sendMsg(next), 1);

    Bytes msg(kw::MAX_MSG_SIZE);
    EXPECT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_VARIABLE_SUCCESS);
    ASSERT_EQ(link.server.recvMsg(msg, {}, {}, nullptr), kw::KWMSG_SUCCESS);
    EXPECT_EQ(kw::LittleEndian::getS16(msg, 24), 9);

    // With storage: the atoms at their offsets.
    model.buildVarMsgHeader(header, 6, 14, id);
    ASSERT_EQ(link.client.sendVariableMsg(header, {a, b, d}), 1);
    kw::VarMsg stored;
    ASSERT_EQ(link.server.recvMsg(msg, {}, {}, &stored), kw::KWMSG_VARIABLE_SUCCESS);
    EXPECT_EQ(stored.atomCount(), 3u);
    EXPECT_EQ(stored.atomText(0), "aaaaa");
    EXPECT_EQ(stored.atomText(1), "");
    EXPECT_EQ(stored.atomText(2), std::string(20, 'd'));
}

TEST(Transport, DataAndLargeDataRecords) {
    LoopbackLink link(20);
    const int id = link.connect();
    Bytes block(kw::MSG_DATA_SIZE, 0x3C);
    Bytes large(kw::MSG_LARGE_DATA_SIZE, 0x4D);
    EXPECT_EQ(link.client.sendData(0, block), kw::KWMSG_SUCCESS);
    EXPECT_EQ(link.client.sendLargeData(0, large), kw::KWMSG_SUCCESS);
    EXPECT_EQ(link.client.sendLargeData(512, large), kw::KWMSG_NOT_CONNECTED);
    EXPECT_EQ(link.client.sendData(512, block), kw::KWMSG_NOT_CONNECTED);
    EXPECT_EQ(link.client.sendMsgTo(512, block), kw::KWMSG_NOT_CONNECTED);
    Bytes msg(kw::MAX_MSG_SIZE), data(kw::MSG_DATA_SIZE), big(kw::MSG_LARGE_DATA_SIZE);
    EXPECT_EQ(link.server.recvMsg(msg, data, big, nullptr), kw::KWMSG_DATA_SUCCESS);
    EXPECT_EQ(data, block);
    EXPECT_EQ(kw::LittleEndian::get16(msg, kw::kHdrSrcId), id);
    EXPECT_EQ(link.server.recvMsg(msg, data, big, nullptr), kw::KWMSG_LARGE_SUCCESS);
    EXPECT_EQ(big, large);
    // A data record without a buffer to take it is read and dropped.
    EXPECT_EQ(link.client.sendData(0, block), kw::KWMSG_SUCCESS);
    EXPECT_EQ(link.server.recvMsgFrom(msg, {}, {}, id, nullptr), kw::KWMSG_ERROR);
    EXPECT_EQ(link.lines.back(), "ERROR: rcved pcm data without a msgData_struct to fill");
    EXPECT_EQ(link.server.recvMsgFrom(msg, {}, {}, 512, nullptr), kw::KWMSG_ERROR);
}

TEST(Transport, QueueKeepsOrderUnderBackPressure) {
    LoopbackLink link(21);
    const int id = link.connect();
    KwMsgCom& c = link.client;
    c.openConnectionQueue(0, 16384, "KWConn");
    shrinkBuffers(link, id, 4096, 4096);

    Bytes block(kw::MSG_DATA_SIZE, 0);
    std::uint32_t sent = 0;
    int queuedResults = 0;
    // Fill until the socket pushes back and the queue takes records.
    while (queuedResults < 3 && sent < 100000) {
        kw::LittleEndian::put32(block, 22, sent);
        const int rc = c.sendData(0, block);
        ASSERT_NE(rc, kw::KWMSG_NOT_CONNECTED);
        if (rc == kw::KWMSG_WOULD_BLOCK) ++queuedResults;
        ++sent;
    }
    ASSERT_EQ(queuedResults, 3);
    EXPECT_GT(c.queueOf(0)->bytesQueued(), 0u);
    EXPECT_LT(c.queueOf(0)->bytesQueued(), 16384u);

    const std::uint32_t total = sent + 60;
    std::vector<std::uint32_t> received;
    const std::atomic<bool> now{true};
    std::thread reader = readNumbered(link, total, received, now, 0);
    for (; sent < total; ++sent) {
        kw::LittleEndian::put32(block, 22, sent);
        ASSERT_NE(c.sendData(0, block), kw::KWMSG_NOT_CONNECTED);
    }
    drainQueue(c);
    reader.join();
    ASSERT_EQ(received.size(), total);
    for (std::uint32_t i = 0; i < total; ++i) ASSERT_EQ(received[i], i);
    EXPECT_GT(c.queueOf(0)->maxBytesQueued(), 0u);
}

// Runs of data records to a reader that starts late, through small socket buffers (not tiny at
// the reader: a tiny receive window stalls on the peer's window probes): each run leaves whole
// or stops at the record that the socket could not take, which is queued; what follows it is
// sent by the next run. The reader gets every record once, in order.
TEST(Transport, DataRunsUnderBackPressureLoseAndRepeatNothing) {
    LoopbackLink link(27);
    const int id = link.connect();
    KwMsgCom& c = link.client;
    c.openConnectionQueue(0, 16384, "KWConn");
    shrinkBuffers(link, id, 8192, 65536);
    constexpr std::uint32_t kTotal = 1000;
    std::vector<std::uint32_t> received;
    // The reader starts once the writer has met a full socket.
    std::atomic<bool> readerGo{false};
    std::thread reader = readNumbered(link, kTotal, received, readerGo, 0x6B);
    std::vector<Bytes> blocks(32, Bytes(kw::MSG_DATA_SIZE, 0x6B));
    std::uint32_t next = 0;
    int wholeRuns = 0;
    int stoppedRuns = 0;
    for (std::size_t round = 0; next < kTotal; ++round) {
        // Runs of 1 to 32 records: the short ones fit the socket's buffer, the long ones do not.
        const std::size_t n = std::min<std::size_t>(1 + round % blocks.size(), kTotal - next);
        std::vector<KwMsgCom::Bytes> run;
        for (std::size_t i = 0; i < n; ++i) {
            kw::LittleEndian::put32(blocks[i], 22, next + static_cast<std::uint32_t>(i));
            run.emplace_back(blocks[i]);
        }
        std::size_t accepted = 0;
        const int rc = c.sendDataRun(0, run, accepted);
        ASSERT_NE(rc, kw::KWMSG_NOT_CONNECTED);
        if (rc == kw::KWMSG_SUCCESS) {
            ASSERT_EQ(accepted, n);
            ++wholeRuns;
        } else {
            ASSERT_EQ(rc, kw::KWMSG_WOULD_BLOCK);
            ASSERT_GE(accepted, 1u);
            ASSERT_LE(accepted, n);
            ++stoppedRuns;
            readerGo = true;
            // As after a single record that was queued: the loop waits for the socket.
            std::uint32_t waited = 0;
            c.waitWritable(c.mainSocket(), 1000, nullptr, &waited);
        }
        // The queue holds at most the rest of the one record the socket stopped in.
        ASSERT_LE(c.queueOf(0)->bytesQueued(), kw::TRANSPORT_HEADER_SIZE + kw::MSG_DATA_SIZE);
        next += static_cast<std::uint32_t>(accepted);
    }
    drainQueue(c);
    readerGo = true;
    reader.join();
    ASSERT_EQ(received.size(), kTotal);
    for (std::uint32_t i = 0; i < kTotal; ++i) ASSERT_EQ(received[i], i);
    EXPECT_GT(wholeRuns, 0);
    EXPECT_GT(stoppedRuns, 0);
}

// A send that stopped inside a record's header leaves the header's tail and the payload: on a
// socket that takes nothing more they are queued as exactly those bytes, and reach the peer after
// what the socket already held, once it reads.
TEST(Transport, RestOfARecordStoppedInItsHeaderIsQueuedExactly) {
    LoopbackLink link(28);
    const int id = link.connect();
    KwMsgCom& c = link.client;
    c.openConnectionQueue(0, 16384, "KWConn");
    shrinkBuffers(link, id, 4096, 4096);
    const SOCKET s = c.mainSocket();
    const Bytes filler(4096, 0x5A);
    const kw::SockWrap::Piece fill[] = {filler};
    std::size_t filled = 0;
    for (int rc = 0; rc >= 0 && filled < 100'000'000;) {
        rc = kw::SockWrap::sendOnce(s, fill, 0);
        if (rc > 0) filled += static_cast<std::size_t>(rc);
    }
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    const auto header = kw::makeTransportHeader(kw::RT_DATA, c.clientId(), kw::MSG_DATA_SIZE);
    const Bytes payload = numberedBlock(77, 0x6B);
    const kw::SockWrap::Piece rest[] = {kw::SockWrap::Piece(header).subspan(5), payload};
    ASSERT_EQ(c.sendPieces(s, rest, 10, c.queueOf(0)), -2);
    EXPECT_EQ(c.queueOf(0)->packetCount(), 1u);
    EXPECT_EQ(c.queueOf(0)->bytesQueued(), 11 + kw::MSG_DATA_SIZE);

    Bytes expected(filled, 0x5A);
    expected.insert(expected.end(), header.begin() + 5, header.end());
    expected.insert(expected.end(), payload.begin(), payload.end());
    Bytes received;
    std::thread reader([&] {
        const SOCKET peer = link.server.socketOf(id);
        std::uint8_t piece[8192];
        while (received.size() < expected.size() &&
               kw::SockWrap::waitReadable(peer, 10'000, nullptr) == 1) {
            const int n = recv(peer, reinterpret_cast<char*>(piece), sizeof(piece), 0);
            if (n <= 0) break;
            received.insert(received.end(), piece, piece + n);
        }
    });
    drainQueue(c);
    reader.join();
    EXPECT_EQ(c.queueOf(0)->bytesQueued(), 0u);
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST(Transport, SendTimesOutWhenTheQueueCannotTakeTheRecord) {
    LoopbackLink link(22);
    const int id = link.connect();
    KwMsgCom& c = link.client;
    c.openConnectionQueue(0, 16384, "KWConn");
    c.setAllSendTimeoutsMs(50);
    shrinkBuffers(link, id, 4096, 4096);
    Bytes block(kw::MSG_DATA_SIZE, 0);
    int rc = kw::KWMSG_SUCCESS;
    int sends = 0;
    while (rc != kw::KWMSG_NOT_CONNECTED && sends < 100000) {
        rc = c.sendData(0, block);
        ++sends;
    }
    EXPECT_EQ(rc, kw::KWMSG_NOT_CONNECTED);
    EXPECT_EQ(c.queueOf(0)->lastError(), "Send Timeout after 0 seconds");
    EXPECT_GE(c.queueOf(0)->errorCount(), 1u);
}

TEST(Transport, ReadOfAPartialHeaderTimesOut) {
    LoopbackLink link(23);
    const int id = link.connect();
    link.server.setReadTimeoutMs(50);
    const Bytes part(10, 0);
    ASSERT_EQ(link.client.sendRaw(0, part.data(), part.size()), 1);
    const SOCKET s = link.server.socketOf(id);
    ASSERT_EQ(kw::SockWrap::waitReadable(s, 2000, nullptr), 1);
    std::uint8_t header[16];
    EXPECT_EQ(link.server.recvBytes(s, header, sizeof(header), false, nullptr), 0);
}

TEST(Transport, LoopbackOnlyListenerTakesLoopbackPeers) {
    LoopbackLink link(24);
    ASSERT_EQ(link.server.listenForClients(link.address.c_str(), kw::RECORDER_PORT, false, false),
              1);
    EXPECT_EQ(link.lines[0], "Setting accept SSL to: 0");
    EXPECT_EQ(link.lines[1], "Setting accept clear to: 0");
    ASSERT_EQ(link.client.connectNonBlocking(link.address.c_str()), 1);
    std::uint32_t waited = 0;
    link.client.waitWritable(link.client.mainSocket(), 2000, nullptr, &waited);
    link.client.sendFrame(link.client.mainSocket(), nullptr, kw::RT_HELLO, 10, 0, nullptr, 0);
    kw::TransportEvent e;
    link.server.waitEvent(e);
    EXPECT_EQ(e.type, kw::EVENT_NEW_CONNECTION);
}

TEST(Transport, AnythingButHelloFirstIsTurnedAway) {
    LoopbackLink link(25);
    ASSERT_EQ(link.server.listenForClients(link.address.c_str(), kw::RECORDER_PORT, false, true),
              1);
    ASSERT_EQ(link.client.connectNonBlocking(link.address.c_str()), 1);
    std::uint32_t waited = 0;
    link.client.waitWritable(link.client.mainSocket(), 2000, nullptr, &waited);
    link.client.sendFrame(link.client.mainSocket(), nullptr, kw::RT_MSG, 10, 0, nullptr, 0);
    kw::TransportEvent e;
    link.server.waitEvent(e);
    EXPECT_EQ(e.type, kw::EVENT_NOTHING);
    EXPECT_EQ(link.server.connectionCount(), 0);
    kw::TransportEvent closed;
    link.client.waitFrame(link.client.mainSocket(), 0, closed, false);
    EXPECT_EQ(closed.type, kw::EVENT_CLOSED);
    EXPECT_EQ(closed.clientId, 0);
}

TEST(Transport, ConnectToNothingOrNowhere) {
    kw::KwMsgCom c;
    EXPECT_EQ(c.connectNonBlocking("no-such-host.invalid"), -1);
    EXPECT_EQ(c.connectNonBlocking(""), -1);
    kw::TransportEvent e;
    c.waitFrame(INVALID_SOCKET, 0, e, false);
    EXPECT_EQ(e.type, kw::EVENT_NOT_CONNECTED);
    Bytes msg(kw::MAX_MSG_SIZE);
    EXPECT_EQ(c.recvMsgFrom(msg, {}, {}, 0, nullptr), kw::KWMSG_NOT_CONNECTED);
}

}  // namespace

namespace {

TEST(Transport, DestroyedTransportClosesWhatItStillHolds) {
    kw::LibraryOutput::setDiagnosticSink([](std::string_view) {});
    kw::KwMsgCom client;
    client.setSelectTimeoutMs(2000);
    {
        kw::KwMsgCom server;
        server.setIdAuthority(true);
        server.setSelectTimeoutMs(2000);
        ASSERT_EQ(server.listenForClients("127.0.0.26", kw::RECORDER_PORT, false, true), 1);
        ASSERT_EQ(client.connectNonBlocking("127.0.0.26"), 1);
        std::uint32_t waited = 0;
        ASSERT_EQ(client.waitWritable(client.mainSocket(), 2000, nullptr, &waited), 1);
        ASSERT_EQ(client.sendFrame(client.mainSocket(), nullptr, kw::RT_HELLO, 10, 0, nullptr, 0),
                  1);
        kw::TransportEvent e;
        server.waitEvent(e);
        ASSERT_EQ(e.type, kw::EVENT_NEW_CONNECTION);
        client.waitFrame(client.mainSocket(), 0, e, false);
        ASSERT_EQ(e.type, kw::RT_CLIENT_ID);
        std::uint8_t id[4];
        client.readPayload(e, id, sizeof(id));
    }
    kw::TransportEvent e;
    client.waitFrame(client.mainSocket(), 0, e, false);
    EXPECT_EQ(e.type, kw::EVENT_CLOSED);  // the accepted socket went with the server
    // And the listening address is free again.
    kw::KwMsgCom again;
    EXPECT_EQ(again.listenForClients("127.0.0.26", kw::RECORDER_PORT, false, true), 1);
    kw::LibraryOutput::setDiagnosticSink({});
}

}  // namespace
