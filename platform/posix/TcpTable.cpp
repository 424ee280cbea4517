#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SocketDiag.h"
#include "platform/win32.h"

namespace {

// Linux socket states (include/net/tcp_states.h) to the MIB states.
DWORD mibState(unsigned linuxState) {
    switch (linuxState) {
        case 0x01:
            return MIB_TCP_STATE_ESTAB;
        case 0x02:
            return MIB_TCP_STATE_SYN_SENT;
        case 0x03:
            return MIB_TCP_STATE_SYN_RCVD;
        case 0x04:
            return MIB_TCP_STATE_FIN_WAIT1;
        case 0x05:
            return MIB_TCP_STATE_FIN_WAIT2;
        case 0x06:
            return MIB_TCP_STATE_TIME_WAIT;
        case 0x08:
            return MIB_TCP_STATE_CLOSE_WAIT;
        case 0x09:
            return MIB_TCP_STATE_LAST_ACK;
        case 0x0A:
            return MIB_TCP_STATE_LISTEN;
        case 0x0B:
            return MIB_TCP_STATE_CLOSING;
        default:
            return MIB_TCP_STATE_CLOSED;
    }
}

// Socket inode -> the process holding it, from the descriptors under /proc.
std::map<unsigned long, DWORD> socketOwners() {
    std::map<unsigned long, DWORD> owners;
    DIR* proc = opendir("/proc");
    if (!proc) return owners;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (*end != '\0' || pid == 0) continue;
        const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds) continue;
        while (dirent* fd = readdir(fds)) {
            char target[64];
            const std::string link = fdDir + "/" + fd->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
                owners.emplace(inode, static_cast<DWORD>(pid));
        }
        closedir(fds);
    }
    closedir(proc);
    return owners;
}

// A connection the listening process has not accepted yet has no descriptor, so no owner in /proc;
// Windows counts it to the listener's process from the start, and so does this table. A port with
// more than one listener (SO_REUSEPORT) leaves it without an owner.
void attributeUnaccepted(std::vector<MIB_TCPROW_OWNER_PID>& rows) {
    std::map<std::pair<DWORD, DWORD>, DWORD> listeners;  // (address, port) -> owner, 0 if shared
    for (const auto& row : rows) {
        if (row.dwState != MIB_TCP_STATE_LISTEN) continue;
        const auto key = std::pair(row.dwLocalAddr, row.dwLocalPort);
        const auto [at, added] = listeners.emplace(key, row.dwOwningPid);
        if (!added && at->second != row.dwOwningPid) at->second = 0;
    }
    for (auto& row : rows) {
        if (row.dwOwningPid != 0 ||
            (row.dwState != MIB_TCP_STATE_ESTAB && row.dwState != MIB_TCP_STATE_SYN_RCVD)) {
            continue;
        }
        auto listener = listeners.find({row.dwLocalAddr, row.dwLocalPort});
        if (listener == listeners.end()) listener = listeners.find({0, row.dwLocalPort});
        if (listener != listeners.end()) row.dwOwningPid = listener->second;
    }
}

// One line of /proc/net/tcp or /proc/net/tcp6; addresses as the kernel prints them: the 32-bit
// words it stores, already in network byte order. IPv4 has one word, IPv6 four.
struct KernelRow {
    unsigned local[4] = {};
    unsigned remote[4] = {};
    unsigned localPort = 0;
    unsigned remotePort = 0;
    unsigned state = 0;
    unsigned long inode = 0;
};

std::vector<KernelRow> readKernelTable(const char* file, bool ipv6) {
    std::vector<KernelRow> rows;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        KernelRow r;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        const int read =
            ipv6 ? std::sscanf(line.c_str(),
                               " %*d: %8x%8x%8x%8x:%x %8x%8x%8x%8x:%x %x %*x:%*x %*x:%*x %*x %*u "
                               "%*u %lu",
                               &r.local[0], &r.local[1], &r.local[2], &r.local[3], &r.localPort,
                               &r.remote[0], &r.remote[1], &r.remote[2], &r.remote[3],
                               &r.remotePort, &r.state, &r.inode)
                 : std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x %*x:%*x %*x:%*x %*x %*u %*u %lu",
                               &r.local[0], &r.localPort, &r.remote[0], &r.remotePort, &r.state,
                               &r.inode);
        if (read == (ipv6 ? 12 : 6)) rows.push_back(r);
    }
    return rows;
}

// ::ffff:a.b.c.d, as the kernel prints it: the word of bytes 00 00 ff ff, then the IPv4 address.
bool v4Mapped(const unsigned (&a)[4]) { return a[0] == 0 && a[1] == 0 && a[2] == htonl(0xFFFF); }
bool unspecified(const unsigned (&a)[4]) { return (a[0] | a[1] | a[2] | a[3]) == 0; }

// The rows Windows' IPv4 table shows: the IPv4 sockets, and the dual-stack IPv6 ones whose IPv4
// side is in use: bound to an IPv4-mapped address, or listening on :: and so on 0.0.0.0 as well.
std::vector<KernelRow> ipv4Rows() {
    std::vector<KernelRow> rows = readKernelTable("/proc/net/tcp", false);
    std::vector<KernelRow> ipv6 = readKernelTable("/proc/net/tcp6", true);
    const bool anyDualListener = std::any_of(ipv6.begin(), ipv6.end(), [](const KernelRow& r) {
        return r.state == 0x0A && unspecified(r.local);
    });
    const auto dual = anyDualListener ? orbex::platform::diag::dualStackListeners()
                                      : orbex::platform::diag::DualStack{};
    for (KernelRow r : ipv6) {
        const bool dualListener = r.state == 0x0A && unspecified(r.local) &&
                                  (dual.known ? dual.inodes.count(r.inode) > 0 : dual.defaultDual);
        if (!v4Mapped(r.local) && !dualListener) continue;
        r.local[0] = r.local[3];
        r.remote[0] = v4Mapped(r.remote) ? r.remote[3] : 0;
        rows.push_back(r);
    }
    return rows;
}

std::vector<MIB_TCPROW_OWNER_PID> readRows(bool withOwners) {
    std::vector<MIB_TCPROW_OWNER_PID> rows;
    std::map<unsigned long, DWORD> owners;
    if (withOwners) owners = socketOwners();
    for (const KernelRow& kernel : ipv4Rows()) {
        const unsigned localAddr = kernel.local[0];
        const unsigned remoteAddr = kernel.remote[0];
        const unsigned localPort = kernel.localPort;
        const unsigned remotePort = kernel.remotePort;
        const unsigned state = kernel.state;
        const unsigned long inode = kernel.inode;
        MIB_TCPROW_OWNER_PID row{};
        row.dwState = mibState(state);
        // The kernel prints the address as the 32-bit word it stores, which is already in
        // network byte order; the port is printed in host order.
        row.dwLocalAddr = localAddr;
        row.dwLocalPort = htons(static_cast<uint16_t>(localPort));
        row.dwRemoteAddr = state == 0x0A ? 0 : remoteAddr;
        row.dwRemotePort = state == 0x0A ? 0 : htons(static_cast<uint16_t>(remotePort));
        auto owner = owners.find(inode);
        row.dwOwningPid = owner == owners.end() ? 0 : owner->second;
        rows.push_back(row);
    }
    if (withOwners) attributeUnaccepted(rows);
    return rows;
}

void sortRows(std::vector<MIB_TCPROW_OWNER_PID>& rows) {
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        const auto key = [](const MIB_TCPROW_OWNER_PID& r) {
            return std::tuple(ntohl(r.dwLocalAddr), ntohs(static_cast<uint16_t>(r.dwLocalPort)),
                              ntohl(r.dwRemoteAddr), ntohs(static_cast<uint16_t>(r.dwRemotePort)));
        };
        return key(a) < key(b);
    });
}

template <class Row, class Convert>
DWORD fillTable(void* table, DWORD* size, const std::vector<MIB_TCPROW_OWNER_PID>& rows,
                Convert convert) {
    const std::size_t rowsOffset = sizeof(DWORD);
    const DWORD needed =
        static_cast<DWORD>(rowsOffset + std::max<std::size_t>(rows.size(), 1) * sizeof(Row));
    if (!table || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    auto* bytes = static_cast<BYTE*>(table);
    const DWORD count = static_cast<DWORD>(rows.size());
    std::memcpy(bytes, &count, sizeof count);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row row = convert(rows[i]);
        std::memcpy(bytes + rowsOffset + i * sizeof(Row), &row, sizeof row);
    }
    return NO_ERROR;
}

MIB_TCPROW basic(const MIB_TCPROW_OWNER_PID& r) {
    return {r.dwState, r.dwLocalAddr, r.dwLocalPort, r.dwRemoteAddr, r.dwRemotePort};
}

}  // namespace

DWORD GetTcpTable(PMIB_TCPTABLE table, ULONG* size, BOOL order) {
    if (!size) return ERROR_INVALID_PARAMETER;
    auto rows = readRows(false);
    if (order) sortRows(rows);
    return fillTable<MIB_TCPROW>(table, size, rows, basic);
}

DWORD GetExtendedTcpTable(PVOID table, DWORD* size, BOOL order, ULONG addressFamily,
                          TCP_TABLE_CLASS tableClass, ULONG reserved) {
    if (!size || addressFamily != AF_INET || reserved != 0 ||
        tableClass > TCP_TABLE_OWNER_PID_ALL) {
        return ERROR_INVALID_PARAMETER;
    }
    const bool owners = tableClass >= TCP_TABLE_OWNER_PID_LISTENER;
    auto rows = readRows(owners);
    const int kind = tableClass % 3;  // listeners, connections, all
    if (kind != 2) {
        std::erase_if(rows, [&](const auto& r) {
            return (r.dwState == MIB_TCP_STATE_LISTEN) != (kind == 0);
        });
    }
    if (order) sortRows(rows);
    if (owners) {
        return fillTable<MIB_TCPROW_OWNER_PID>(table, size, rows, [](const auto& r) { return r; });
    }
    return fillTable<MIB_TCPROW>(table, size, rows, basic);
}
