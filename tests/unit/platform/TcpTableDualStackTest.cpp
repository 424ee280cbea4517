// Needs the POSIX platform's test hooks. It starts its IPv6 listeners in a python3 process and
// kills it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <vector>

#include "platform/win32.h"

namespace {

// The rows of one owner-aware IPv4 listener table.
std::vector<MIB_TCPROW_OWNER_PID> ipv4Listeners() {
    DWORD size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    size += 16 * sizeof(MIB_TCPROW_OWNER_PID);
    std::vector<BYTE> buffer(size);
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                            0) != NO_ERROR) {
        return {};
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    return {table->table, table->table + table->dwNumEntries};
}

// A dual-stack IPv6 listener on :: takes IPv4 connections too, and Windows' IPv4 table shows it as
// 0.0.0.0; a v6-only one it does not show. Another process holds them, as a server would.
TEST(TcpTable, DualStackListenerIsInTheIPv4TableAsOnWindows) {
    FILE* server = popen(
        "exec python3 -c '\n"
        "import os, socket, time\n"
        "dual = socket.socket(socket.AF_INET6)\n"
        "dual.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
        "dual.bind((\"::\", 0)); dual.listen(1)\n"
        "only = socket.socket(socket.AF_INET6)\n"
        "only.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
        "only.bind((\"::\", 0)); only.listen(1)\n"
        "print(os.getpid(), dual.getsockname()[1], only.getsockname()[1], flush=True)\n"
        "time.sleep(60)'",
        "r");
    ASSERT_NE(server, nullptr);
    unsigned pid = 0, dualPort = 0, onlyPort = 0;
    ASSERT_EQ(std::fscanf(server, "%u %u %u", &pid, &dualPort, &onlyPort), 3);
    int dualRows = 0;
    for (const auto& row : ipv4Listeners()) {
        if (row.dwLocalPort == htons(static_cast<u_short>(dualPort))) {
            ++dualRows;
            EXPECT_EQ(row.dwLocalAddr, 0u);
            EXPECT_EQ(row.dwOwningPid, pid);
        }
        EXPECT_NE(row.dwLocalPort, htons(static_cast<u_short>(onlyPort)));
    }
    EXPECT_EQ(dualRows, 1);
    kill(static_cast<pid_t>(pid), SIGKILL);
    pclose(server);
}

}  // namespace
