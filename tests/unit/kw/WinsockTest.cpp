/*
 * Checks the Winsock calls exposed by platform/win32.h against Winsock behaviour. The areas
 * covered are reference-counted start-up, loopback connect, accept, send and receive, gathered
 * sends, the counted fd_set, Winsock error codes, socket options and the address helpers. The
 * fixture brackets each test with WSAStartup and WSACleanup. Its listener helper binds each test
 * to its own 127.0.0.x address at a port the system chooses, so tests never share an address. The
 * start-up test skips itself where Wine differs and uses no fixture, because it needs calls made
 * while nothing is started.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../platform/WineDifference.h"
#include "platform/win32.h"

namespace {

class Winsock : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        // Asks for version 2.2. A non-zero result means no socket call in the test can work.
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }

    // A listener on 127.0.0.<host> at an ephemeral port.
    SOCKET listener(int host, sockaddr_in* bound) {
        // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions
        // returning void. Port 0 lets the system choose a port, and getsockname then writes the
        // chosen port into bound.
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(("127.0.0." + std::to_string(host)).c_str());
        a.sin_port = 0;
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        EXPECT_EQ(listen(s, 4), 0);
        int n = sizeof(*bound);
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(bound), &n), 0);
        return s;
    }
};

// Every socket call fails until WSAStartup, and again once each start-up has been cleaned up.
TEST(WinsockStartup, CallsFailWithNotInitialisedOutsideAStartup) {
    SKIP_WHERE_WINE_DIFFERS("its socket calls work without WSAStartup");
    // Clears the last error before each call so that a code left by an earlier call cannot satisfy
    // a check. closesocket is given an arbitrary handle.
    const auto refusedEverything = [] {
        WSASetLastError(0);
        if (socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) != INVALID_SOCKET) return false;
        if (WSAGetLastError() != WSANOTINITIALISED) return false;
        WSASetLastError(0);
        if (closesocket(3) != SOCKET_ERROR || WSAGetLastError() != WSANOTINITIALISED) return false;
        fd_set none;
        FD_ZERO(&none);
        timeval zero{0, 0};
        WSASetLastError(0);
        return select(0, &none, nullptr, nullptr, &zero) == SOCKET_ERROR &&
               WSAGetLastError() == WSANOTINITIALISED;
    };
    EXPECT_TRUE(refusedEverything());
    // Cleanup without a start-up also fails with WSANOTINITIALISED.
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    // Two start-ups open two references, and each WSACleanup closes one.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(WSACleanup(), 0);
    // One start-up is still open.
    const SOCKET t = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(t, INVALID_SOCKET);
    EXPECT_EQ(closesocket(t), 0);
    EXPECT_EQ(WSACleanup(), 0);
    // After the second cleanup, every call is refused again.
    EXPECT_TRUE(refusedEverything());
}

TEST_F(Winsock, ConnectAcceptSendReceive) {
    sockaddr_in at{};
    SOCKET server = listener(61, &at);
    EXPECT_EQ(at.sin_family, AF_INET);
    EXPECT_STREQ(inet_ntoa(at.sin_addr), "127.0.0.61");
    EXPECT_NE(ntohs(at.sin_port), 0);

    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long on = 1;
    // In non-blocking mode, connect may complete at once or report WSAEWOULDBLOCK, and both are
    // accepted. select then waits up to 2 seconds for the socket to become writable, which marks
    // the connection as done.
    ASSERT_EQ(ioctlsocket(client, FIONBIO, &on), 0);
    const int rc = connect(client, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    if (rc == SOCKET_ERROR) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }

    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(client, &writable);
    timeval tv{2, 0};
    // Winsock ignores the first argument of select, so 0 is passed.
    ASSERT_EQ(select(0, nullptr, &writable, nullptr, &tv), 1);
    EXPECT_TRUE(FD_ISSET(client, &writable));

    sockaddr_in peer{};
    int peerLength = sizeof(peer);
    SOCKET accepted = accept(server, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(peerLength, static_cast<int>(sizeof(sockaddr_in)));
    EXPECT_EQ(peer.sin_addr.s_addr, inet_addr("127.0.0.1"));

    ASSERT_EQ(send(client, "hello", 5, 0), 5);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(accepted, &readable);
    // The listener is in the read set too, to show that a listener with no pending connection is
    // not reported. select shrinks the set to the ready sockets, leaving fd_count at 1.
    FD_SET(server, &readable);
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, &tv), 1);
    EXPECT_EQ(readable.fd_count, 1u);
    EXPECT_TRUE(FD_ISSET(accepted, &readable));
    EXPECT_FALSE(FD_ISSET(server, &readable));
    // FIONREAD reports the 5 waiting bytes before they are read.
    u_long pending = 0;
    ASSERT_EQ(ioctlsocket(accepted, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 5u);
    char buf[8] = {};
    ASSERT_EQ(recv(accepted, buf, sizeof(buf), 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    // Nothing more to read on a non-blocking socket.
    ASSERT_EQ(ioctlsocket(accepted, FIONBIO, &on), 0);
    EXPECT_EQ(recv(accepted, buf, sizeof(buf), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // The peer's close reads as 0; a send after the peer is gone fails without SIGPIPE.
    EXPECT_EQ(shutdown(client, SD_BOTH), 0);
    EXPECT_EQ(closesocket(client), 0);
    // After the previous select, the read set holds only accepted, which becomes readable when the
    // peer's close arrives.
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, &tv), 1);
    EXPECT_EQ(recv(accepted, buf, sizeof(buf), 0), 0);
    int sent = 0;
    // The first sends after the close can still succeed locally. Repeating up to 100 times gives
    // the reset time to arrive, after which send fails with WSAECONNRESET.
    for (int i = 0; i < 100 && sent != SOCKET_ERROR; ++i) sent = send(accepted, "x", 1, 0);
    EXPECT_EQ(sent, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(closesocket(accepted), 0);
    EXPECT_EQ(closesocket(server), 0);
}

// A gathered send puts the buffers' bytes on the wire as one joined send would, also when there
// are more buffers than one system call of the POSIX layer takes; on a full non-blocking socket
// it fails with WSAEWOULDBLOCK.
TEST_F(Winsock, GatheredSendJoinsItsBuffersInOrder) {
    sockaddr_in at{};
    SOCKET server = listener(64, &at);
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    SOCKET accepted = accept(server, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);

    char head[] = "head";
    char none[] = "";
    char payload[] = "payload";
    // The empty middle buffer must add nothing, so 4 + 0 + 7 = 11 bytes go out.
    WSABUF three[] = {{4, head}, {0, none}, {7, payload}};
    DWORD sent = 0;
    ASSERT_EQ(WSASend(client, three, 3, &sent, 0, nullptr, nullptr), 0);
    EXPECT_EQ(sent, 11u);
    std::vector<char> bytes(300);
    // Byte i is i mod 251, so a reordered or dropped buffer changes the received text. Each of the
    // 300 bytes becomes its own one-byte WSABUF.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    std::vector<WSABUF> many(bytes.size());
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = WSABUF{1, &bytes[i]};
    ASSERT_EQ(
        WSASend(client, many.data(), static_cast<DWORD>(many.size()), &sent, 0, nullptr, nullptr),
        0);
    EXPECT_EQ(sent, 300u);
    std::string received;
    char buf[512];
    // Reads until 11 + 300 = 311 bytes have arrived, since TCP may split or join the two sends.
    while (received.size() < 311) {
        const int n = recv(accepted, buf, sizeof(buf), 0);
        ASSERT_GT(n, 0);
        received.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received, "headpayload" + std::string(bytes.begin(), bytes.end()));

    // Nobody reads: the socket fills and the gathered send says so.
    u_long on = 1;
    ASSERT_EQ(ioctlsocket(client, FIONBIO, &on), 0);
    std::vector<char> block(65536, 'x');
    WSABUF two[] = {{4, head}, {static_cast<ULONG>(block.size()), block.data()}};
    int rc = 0;
    // Each send offers 4 + 65536 bytes, and a success may be partial, so sent is only bounded
    // above. The loop runs until the unread socket fills and the send reports WSAEWOULDBLOCK, up
    // to 10000 tries.
    for (int i = 0; i < 10000 && rc == 0; ++i) {
        rc = WSASend(client, two, 2, &sent, 0, nullptr, nullptr);
        if (rc == 0) {
            EXPECT_LE(sent, block.size() + 4);
        }
    }
    EXPECT_EQ(rc, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // An invalid handle fails with the Winsock code WSAENOTSOCK.
    EXPECT_EQ(WSASend(INVALID_SOCKET, two, 2, &sent, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    closesocket(client);
    closesocket(accepted);
    closesocket(server);
}

TEST_F(Winsock, SelectSetHoldsSixtyFourSocketsOfAnyNumber) {
    fd_set set;
    FD_ZERO(&set);
    // This fd_set stores socket values in a counted array rather than a bitmap indexed by number,
    // so values above 5000 fit. Of the 100 added, only the first 64, 5000 to 5063, are kept.
    for (SOCKET s = 5000; s < 5100; ++s) FD_SET(s, &set);
    EXPECT_EQ(set.fd_count, static_cast<u_int>(FD_SETSIZE));
    EXPECT_TRUE(FD_ISSET(5063, &set));
    EXPECT_FALSE(FD_ISSET(5064, &set));
    // Adding a socket already present does not add a second entry.
    FD_SET(5000, &set);
    EXPECT_EQ(set.fd_count, 64u);
    // Clearing one entry leaves 63, and its neighbours stay in the set.
    FD_CLR(5010, &set);
    EXPECT_EQ(set.fd_count, 63u);
    EXPECT_FALSE(FD_ISSET(5010, &set));
    EXPECT_TRUE(FD_ISSET(5011, &set));
}

TEST_F(Winsock, ErrorsCarryWinsockCodes) {
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    sockaddr_in at{};
    SOCKET server = listener(62, &at);
    // Closing the listener leaves nothing at that address, so connect is refused.
    ASSERT_EQ(closesocket(server), 0);  // nobody listens there any more
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof(at)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(client);

    fd_set empty;
    FD_ZERO(&empty);
    timeval tv{0, 0};
    // A select whose sets are all empty fails with WSAEINVAL instead of waiting for the timeout.
    EXPECT_EQ(select(0, &empty, nullptr, nullptr, &tv), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    WSASetLastError(WSAETIMEDOUT);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

TEST_F(Winsock, FailedNonBlockingConnectShowsAsException) {
    sockaddr_in at{};
    SOCKET server = listener(63, &at);
    closesocket(server);
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long on = 1;
    ioctlsocket(client, FIONBIO, &on);
    const int rc = connect(client, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    // A non-blocking connect to the closed port may fail at once or stay pending. When pending,
    // the refusal must appear only in the exception set, and SO_ERROR must hold the Winsock code
    // WSAECONNREFUSED.
    if (rc == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set w;
        fd_set e;
        FD_ZERO(&w);
        FD_ZERO(&e);
        FD_SET(client, &w);
        FD_SET(client, &e);
        timeval tv{2, 0};
        ASSERT_GE(select(0, nullptr, &w, &e, &tv), 1);
        EXPECT_FALSE(FD_ISSET(client, &w));
        EXPECT_TRUE(FD_ISSET(client, &e));
        int error = 0;
        int length = sizeof(error);
        ASSERT_EQ(
            getsockopt(client, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
        EXPECT_EQ(error, WSAECONNREFUSED);
    } else {
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    }
    closesocket(client);
}

TEST_F(Winsock, OptionsAndAddresses) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The system may round the size up, so only a lower bound of 65537 is checked.
    int size = 65537;
    ASSERT_EQ(
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof(size)),
        0);
    int got = 0;
    int length = sizeof(got);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&got), &length), 0);
    EXPECT_GE(got, 65537);
    BOOL reuse = TRUE;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                         sizeof(reuse)),
              0);
    closesocket(s);

    // inet_addr returns network byte order, and an octet over 255 gives INADDR_NONE.
    EXPECT_EQ(inet_addr("10.1.2.3"), htonl(0x0A010203));
    EXPECT_EQ(inet_addr("300.1.2.3"), INADDR_NONE);
    // Holds on a little-endian host, where htons swaps the two bytes.
    EXPECT_EQ(htons(0x1234), 0x3412);
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, "192.168.0.9", &a), 1);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &a, text, sizeof(text)), "192.168.0.9");
    // inet_pton returns 0, not -1, for text that is not an address.
    EXPECT_EQ(inet_pton(AF_INET, "nonsense", &a), 0);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A numeric host and service need no lookup, and the port comes back in network order inside
    // ai_addr.
    ASSERT_EQ(getaddrinfo("127.0.0.7", "2023", &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->ai_family, AF_INET);
    sockaddr_in resolved{};
    std::memcpy(&resolved, list->ai_addr, sizeof(resolved));
    EXPECT_EQ(ntohs(resolved.sin_port), 2023);
    EXPECT_STREQ(inet_ntoa(resolved.sin_addr), "127.0.0.7");
    freeaddrinfo(list);
    hostent* h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    // Names under .invalid are reserved and never resolve, so getaddrinfo returns an error.
    EXPECT_NE(getaddrinfo("no-such-host.invalid", nullptr, &hints, &list), 0);
}

}  // namespace
