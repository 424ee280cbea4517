#include <gtest/gtest.h>

#include "LoopbackLink.h"
#include "common/KwMsgCom.h"

namespace {

// A transport that does not assign ids itself asks the peer of its main connection (the id
// authority) for each accepted client's id, and gives the id back when the client leaves.
TEST(IdRelay, AcceptedClientGetsItsIdFromTheMainConnectionsPeer) {
    LoopbackLink authority(51);  // server: the authority; client: the relaying transport
    ASSERT_EQ(authority.connect(), 1);
    kw::KwMsgCom& relay = authority.client;
    ASSERT_FALSE(relay.idAuthority());
    ASSERT_EQ(relay.listenForClients("127.0.0.52", kw::RECORDER_PORT, false, true), 1);

    kw::KwMsgCom leaf;
    leaf.setSelectTimeoutMs(2000);
    ASSERT_EQ(leaf.connectNonBlocking("127.0.0.52"), 1);
    std::uint32_t waited = 0;
    ASSERT_EQ(leaf.waitWritable(leaf.mainSocket(), 2000, nullptr, &waited), 1);
    ASSERT_EQ(leaf.sendFrame(leaf.mainSocket(), nullptr, kw::RT_HELLO, 10, 0, nullptr, 0), 1);

    kw::TransportEvent e;
    relay.waitEvent(e);  // accepted, parked, id requested
    EXPECT_EQ(e.type, kw::EVENT_NOTHING);
    authority.server.waitEvent(e);  // the request: an id is reserved and sent back
    EXPECT_EQ(e.type, kw::EVENT_NOTHING);
    EXPECT_EQ(authority.server.findFreeClientId(), 3);
    relay.waitEvent(e);  // the answer registers the parked connection
    ASSERT_EQ(e.type, kw::EVENT_NEW_CONNECTION);
    EXPECT_EQ(e.clientId, 2);
    EXPECT_EQ(relay.peerAddressText(2), "127.0.0.1");

    kw::TransportEvent confirm;
    leaf.waitFrame(leaf.mainSocket(), 0, confirm, false);
    ASSERT_EQ(confirm.type, kw::RT_CLIENT_ID);
    std::uint8_t id[4];
    leaf.readPayload(confirm, id, sizeof(id));
    EXPECT_EQ(kw::LittleEndian::getS32(id, 0), 2);

    // The leaf leaves: the relay closes it and releases its id at the authority.
    leaf.closeMainConnection();
    relay.waitEvent(e);
    EXPECT_EQ(e.type, kw::EVENT_CLOSED);
    EXPECT_EQ(e.clientId, 2);
    authority.server.waitEvent(e);
    EXPECT_EQ(e.type, kw::EVENT_NOTHING);
    EXPECT_EQ(authority.server.findFreeClientId(), 2);
}

TEST(IdRelay, ClientIdWithNobodyWaitingClosesTheConnection) {
    LoopbackLink link(53);
    const int id = link.connect();
    // A second client id on the client's main connection: nobody waits for one.
    std::uint8_t payload[4] = {5, 0, 0, 0};
    ASSERT_EQ(link.server.sendFrameTo(id, kw::RT_CLIENT_ID, 4, payload, 0), 1);
    kw::TransportEvent e;
    link.client.waitEvent(e);
    EXPECT_EQ(e.type, kw::EVENT_CLOSED) << "the close is reported as one";
    EXPECT_EQ(e.clientId, 0);
    EXPECT_EQ(link.client.mainSocket(), INVALID_SOCKET);
    EXPECT_EQ(link.client.connectionCount(), 0);
}

}  // namespace
