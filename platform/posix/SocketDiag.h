// Which IPv6 TCP listeners of the network namespace are dual-stack (IPV6_V6ONLY off), asked of
// the kernel's socket diagnostics: /proc/net/tcp6 does not show the flag. Kept apart from
// winsock.h, whose names the C library's socket headers would contradict. Used by the TCP table.
#pragma once

#include <set>

namespace orbex::platform::diag {

// Socket inodes of the IPv6 TCP listeners that also take IPv4 connections. When the kernel cannot
// be asked, the listeners are taken as the system's default for new sockets makes them.
struct DualStack {
    std::set<unsigned long> inodes;
    bool known = false;        // the inodes come from the kernel
    bool defaultDual = false;  // else: net.ipv6.bindv6only is 0
};

DualStack dualStackListeners();

}  // namespace orbex::platform::diag
