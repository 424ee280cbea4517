/*
 * Reads the system's IPv4 TCP table with the owning process id of each row, and finds in it the
 * process that holds the far end of a connection made on this machine. readTable grows its buffer
 * until the table fits. ofPeer reads the socket's own and peer addresses and then looks for a row
 * with the two sides swapped, because the other process sees this socket's peer address as its own
 * local one.
 */
#include "WinApi/TcpOwner.h"

namespace TcpOwner {

DWORD readTable(TCP_TABLE_CLASS tableClass, std::vector<BYTE>& buffer) {
    buffer.assign(sizeof(MIB_TCPTABLE_OWNER_PID), 0);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The first call, with room for one row, learns the size; the table may grow in between, so
    // the next ones leave room for more.
    for (int attempt = 0; attempt < 3 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        // After a failed call, size holds what the call asked for. The 32 extra rows leave room
        // for connections opened before the next call.
        if (attempt > 0) size += 32 * sizeof(MIB_TCPROW_OWNER_PID);
        buffer.resize(size);
        result = GetExtendedTcpTable(buffer.data(), &size, TRUE, AF_INET, tableClass, 0);
    }
    return result;
}

bool ofPeer(SOCKET socket, DWORD& owner, const char*& why) {
    owner = 0;
    sockaddr_in own{};
    sockaddr_in peer{};
    int ownLength = sizeof own;
    int peerLength = sizeof peer;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        why = "its addresses cannot be read";
        return false;
    }
    std::vector<BYTE> buffer;
    if (readTable(TCP_TABLE_OWNER_PID_CONNECTIONS, buffer) != NO_ERROR) {
        why = "the TCP table cannot be read to find its owner";
        return false;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // The table and sockaddr_in both keep addresses and ports in network byte order, so they
        // compare directly. The port sits in the low 16 bits of the row's DWORD.
        if (row.dwLocalAddr == peer.sin_addr.s_addr &&
            static_cast<u_short>(row.dwLocalPort) == peer.sin_port &&
            row.dwRemoteAddr == own.sin_addr.s_addr &&
            static_cast<u_short>(row.dwRemotePort) == own.sin_port) {
            owner = row.dwOwningPid;
            break;
        }
    }
    return true;
}

}  // namespace TcpOwner
