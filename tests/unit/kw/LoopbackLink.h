// A listening endpoint on 127.0.0.<host>:2023 and a client endpoint connected to it through the
// library's own handshake (hello, client id). Each test uses its own host number.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ByteOrder.h"
#include "common/KwMsgCom.h"
#include "common/LibraryOutput.h"

struct LoopbackLink {
    explicit LoopbackLink(int host) : address("127.0.0." + std::to_string(host)) {
        kw::LibraryOutput::setDiagnosticSink([this](std::string_view l) { lines.emplace_back(l); });
        kw::LibraryOutput::setLogSink([this](std::string_view, std::string_view,
                                             std::string_view l) { logLines.emplace_back(l); });
        server.setIdAuthority(true);
        server.setSelectTimeoutMs(2000);
        client.setSelectTimeoutMs(2000);
    }
    ~LoopbackLink() {
        kw::LibraryOutput::setDiagnosticSink({});
        kw::LibraryOutput::setLogSink({});
    }

    // Listens, connects, exchanges hello and client id; the server's id for the client.
    int connect() {
        EXPECT_EQ(server.listenForClients(address.c_str(), kw::RECORDER_PORT, false, true), 1);
        EXPECT_EQ(client.connectNonBlocking(address.c_str()), 1);
        std::uint32_t waited = 0;
        EXPECT_EQ(client.waitWritable(client.mainSocket(), 2000, nullptr, &waited), 1);
        EXPECT_EQ(client.sendFrame(client.mainSocket(), nullptr, kw::RT_HELLO, 10, 0, nullptr, 0),
                  1);
        kw::TransportEvent accepted;
        server.waitEvent(accepted);
        EXPECT_EQ(accepted.type, kw::EVENT_NEW_CONNECTION);
        kw::TransportEvent confirm;
        client.waitFrame(client.mainSocket(), 0, confirm, false);
        EXPECT_EQ(confirm.type, kw::RT_CLIENT_ID);
        EXPECT_EQ(confirm.length, 4u);
        std::uint8_t id[4] = {};
        client.readPayload(confirm, id, sizeof(id));
        client.setClientId(kw::LittleEndian::getS32(id, 0));
        return accepted.clientId;
    }

    std::string address;
    kw::KwMsgCom server;
    kw::KwMsgCom client;
    std::vector<std::string> lines;
    std::vector<std::string> logLines;
};
