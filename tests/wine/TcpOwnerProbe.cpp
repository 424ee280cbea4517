// tcp-owner.exe of the wine test rig: whether the owner-aware TCP table names the process that
// holds a listening socket, which the service's checks of its helper rely on. It listens on a
// loopback port of its own, finds that row and prints the owner the table gives; exits 0 when
// that is this process, 2 when the table names another (wine 8 gives 0 for every row), 1 when
// the row or the table cannot be had.
#include <cstdio>
#include <vector>

#include "platform/win32.h"

int main() {
    WSADATA winsock{};
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 1;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "tcp-owner: cannot listen: %d\n", WSAGetLastError());
        return 1;
    }
    DWORD size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    size += 16 * sizeof(MIB_TCPROW_OWNER_PID);  // room for sockets opened meanwhile
    std::vector<BYTE> buffer(size);
    const DWORD result =
        GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result != NO_ERROR) {
        std::fprintf(stderr, "tcp-owner: GetExtendedTcpTable failed: %lu\n",
                     static_cast<unsigned long>(result));
        return 1;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (row.dwLocalAddr == address.sin_addr.s_addr &&
            static_cast<u_short>(row.dwLocalPort) == address.sin_port) {
            std::printf("listener 127.0.0.1:%u: owner %lu, this process %lu\n",
                        static_cast<unsigned>(ntohs(address.sin_port)),
                        static_cast<unsigned long>(row.dwOwningPid),
                        static_cast<unsigned long>(GetCurrentProcessId()));
            return row.dwOwningPid == GetCurrentProcessId() ? 0 : 2;
        }
    }
    std::fprintf(stderr, "tcp-owner: the table has no row for the listener\n");
    return 1;
}
