/*
 * Checks the TCP table calls of the win32 layer against sockets this process opens itself. Each
 * case binds a Listener to a loopback address of its own, so cases that run in parallel never
 * match each other's rows. It then fetches a table with a sizing call first, adding room for
 * sockets other tests open in between, and finds the listener's row by address and port. Both
 * values stay in network byte order, as the rows hold them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "WineDifference.h"
#include "platform/win32.h"

namespace {

// A listening socket of this process on a loopback address of its own.
class Listener {
public:
    // Binds port 0 so the system picks a free port. getsockname then reads back the address and
    // port, both still in network byte order, so address() and port() compare directly with table
    // rows.
    explicit Listener(const char* address) {
        WSADATA winsock{};
        WSAStartup(MAKEWORD(2, 2), &winsock);
        m_fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address, &sa.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(m_fd, 1);
        int length = sizeof sa;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length);
        m_address = sa.sin_addr.s_addr;
        m_port = sa.sin_port;
    }
    // Closes the socket before WSACleanup, pairing the WSAStartup in the constructor.
    ~Listener() {
        closesocket(m_fd);
        WSACleanup();
    }
    DWORD address() const { return m_address; }
    DWORD port() const { return m_port; }

private:
    SOCKET m_fd;
    DWORD m_address = 0;
    DWORD m_port = 0;
};

TEST(TcpTable, ListsAListenerInNetworkOrderAfterASizingCall) {
    SKIP_WHERE_WINE_DIFFERS("its table is not ordered by local address");
    Listener listener("127.0.0.61");
    // The first call gets only the size of the table struct, so on a busy machine it answers
    // ERROR_INSUFFICIENT_BUFFER and writes the size it needs into size.
    ULONG size = sizeof(MIB_TCPTABLE);
    std::vector<BYTE> buffer(size);
    DWORD result = GetTcpTable(reinterpret_cast<PMIB_TCPTABLE>(buffer.data()), &size, TRUE);
    if (result == ERROR_INSUFFICIENT_BUFFER) {
        size += 16 * sizeof(MIB_TCPROW);  // room for sockets that other tests open meanwhile
        buffer.resize(size);
        result = GetTcpTable(reinterpret_cast<PMIB_TCPTABLE>(buffer.data()), &size, TRUE);
    }
    ASSERT_EQ(result, static_cast<DWORD>(NO_ERROR));
    const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
    bool found = false;
    // A row counts as the listener's only when both address and port match; other listeners on the
    // same port at other loopback addresses are skipped.
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW& row = table->table[i];
        if (row.dwLocalAddr == listener.address() && row.dwLocalPort == listener.port()) {
            found = true;
            EXPECT_EQ(row.dwState, static_cast<DWORD>(MIB_TCP_STATE_LISTEN));
        }
        if (i > 0) {
            EXPECT_LE(ntohl(table->table[i - 1].dwLocalAddr), ntohl(row.dwLocalAddr));
        }
    }
    EXPECT_TRUE(found);
    // inet_addr returns network order, so this checks that the stored address was kept in that
    // order.
    EXPECT_EQ(inet_addr("127.0.0.61"), listener.address());
}

TEST(TcpTable, OwnerAwareTableNamesTheListeningProcess) {
    SKIP_WHERE_WINE_DIFFERS("its owner-aware table gives no owning process");
    Listener listener("127.0.0.62");
    DWORD size = 0;
    // The call with no buffer has to fail with ERROR_INSUFFICIENT_BUFFER and set size; anything
    // else stops the case.
    ASSERT_EQ(GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0),
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    size += 16 * sizeof(MIB_TCPROW_OWNER_PID);  // room for sockets opened meanwhile
    std::vector<BYTE> buffer(size);
    ASSERT_EQ(
        GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0),
        static_cast<DWORD>(NO_ERROR));
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    bool found = false;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        // This table class holds listeners only, so every row, not just ours, is in the listening
        // state.
        EXPECT_EQ(table->table[i].dwState, static_cast<DWORD>(MIB_TCP_STATE_LISTEN));
        if (table->table[i].dwLocalAddr == listener.address() &&
            table->table[i].dwLocalPort == listener.port()) {
            found = true;
            EXPECT_EQ(table->table[i].dwOwningPid, GetCurrentProcessId());
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, FALSE, 23, TCP_TABLE_OWNER_PID_ALL, 0),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A connection waiting in the listener's queue has no descriptor yet; it is the listener's all the
// same, as Windows shows it.
TEST(TcpTable, UnacceptedConnectionBelongsToTheListenersProcess) {
    SKIP_WHERE_WINE_DIFFERS("its owner-aware table gives no owning process");
    Listener listener("127.0.0.63");
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = listener.address();
    // The port is already in network order, so it is only narrowed to u_short.
    server.sin_port = static_cast<u_short>(listener.port());
    // Connecting completes without accept; the connection waits in the listener's backlog of 1.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    sockaddr_in own{};
    int length = sizeof own;
    // The client's ephemeral port is what the server-side row shows as its remote port, and tells
    // this connection apart from others to the same listener.
    getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
    DWORD size = 0;
    // The result of this sizing call is not needed; 16 spare rows are added as in the other cases.
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    size += 16 * sizeof(MIB_TCPROW_OWNER_PID);
    std::vector<BYTE> buffer(size);
    ASSERT_EQ(GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET,
                                  TCP_TABLE_OWNER_PID_CONNECTIONS, 0),
              static_cast<DWORD>(NO_ERROR));
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    int found = 0;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // Only the server side matches: the client's own row has the listener as its remote end,
        // not its local one.
        if (row.dwLocalAddr == listener.address() && row.dwLocalPort == listener.port() &&
            row.dwRemotePort == own.sin_port) {
            ++found;
            EXPECT_EQ(row.dwState, static_cast<DWORD>(MIB_TCP_STATE_ESTAB));
            EXPECT_EQ(row.dwOwningPid, GetCurrentProcessId());
        }
    }
    // Exactly one row: the queued connection is listed once, not also as a second unowned row.
    EXPECT_EQ(found, 1);
    closesocket(client);
}

}  // namespace
