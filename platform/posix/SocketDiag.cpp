/*
 * Asks the kernel over a NETLINK_SOCK_DIAG socket for each IPv6 TCP socket in the listening state
 * and collects the inodes of those whose INET_DIAG_SKV6ONLY attribute is zero. When the request
 * cannot be sent or the reply fails, dualStackListeners drops what was collected and reports the
 * default read from /proc/sys/net/ipv6/bindv6only instead.
 */
#include "SocketDiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace orbex::platform::diag {
namespace {

constexpr unsigned kTcpListen = 10;  // TCP_LISTEN of the kernel's socket states

// A missing or unreadable file counts as not dual.
bool systemDefaultIsDual() {
    std::ifstream in("/proc/sys/net/ipv6/bindv6only");
    int v6only = 0;
    return (in >> v6only) && v6only == 0;
}

// One dump request for the IPv6 TCP listeners; false when the kernel cannot be asked.
bool askKernel(std::set<unsigned long>& dual) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // idiag_states is a bitmask of states, so shifting 1 by kTcpListen selects only listeners.
    message.request.idiag_states = 1u << kTcpListen;
    if (send(fd, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) {
        close(fd);
        return false;
    }
    // A dump can span several datagrams, so replies are read until NLMSG_DONE. NLMSG_ERROR, or a
    // recv that fails or returns nothing, marks the whole answer as failed.
    alignas(nlmsghdr) char buffer[16384];
    bool done = false;
    bool ok = true;
    while (!done && ok) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                ok = false;
                break;
            }
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // Attributes follow the fixed inet_diag_msg inside each message, and attributesLeft
            // keeps the walk within this one message.
            int attributesLeft = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
            // Without the attribute, the socket is taken as v6-only: never shown as IPv4.
            bool v6only = true;
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(diag) + 1);
                 RTA_OK(a, attributesLeft); a = RTA_NEXT(a, attributesLeft)) {
                if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1) {
                    v6only = *static_cast<const unsigned char*>(RTA_DATA(a)) != 0;
                }
            }
            if (!v6only) dual.insert(diag->idiag_inode);
        }
    }
    close(fd);
    return ok;
}

}  // namespace

DualStack dualStackListeners() {
    DualStack result;
    result.known = askKernel(result.inodes);
    // A failed ask can leave inodes from earlier datagrams, so they are cleared before the
    // fallback.
    if (!result.known) {
        result.inodes.clear();
        result.defaultDual = systemDefaultIsDual();
    }
    return result;
}

}  // namespace orbex::platform::diag
