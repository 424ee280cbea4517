// orbexh.exe -start of the wine test rig: listens where the helper listens (127.0.0.1:5995) in
// the process the service started, so the service's listening check by owner sees it, and relays
// each connection unchanged to x11vnc, which the rig runs on 127.0.0.1:5996 on the Linux side.
//
// Wine 8 keeps listening and accepted sockets in its server and names no owning process for them
// in the TCP table (process 0) unless a Windows process holds a unix fd of the socket; wine 10 and
// later name the owner without one. So the relay takes a unix fd of its listener and of each
// accepted connection through ntdll's wine_server_handle_to_fd, looked up at run time: on Windows
// the export is absent and nothing is held. The fds stay open until the process ends (a Windows
// program cannot close a unix fd); each connection is shut down before it is closed, so that its
// peer sees the end although the held fd keeps the socket itself open.
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/win32.h"

namespace {

constexpr u_short kListenPort = 5995;
constexpr u_short kServerPort = 5996;

using HandleToFd = LONG(__cdecl*)(HANDLE handle, unsigned int access, int* fd,
                                  unsigned int* options);

// Makes wine's TCP table name this process as the owner of a socket; nothing outside wine.
class OwnerMark {
public:
    OwnerMark() {
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            // Through void(*)(), the one function type that converts to any other without a
            // warning.
            m_handleToFd = reinterpret_cast<HandleToFd>(
                reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "wine_server_handle_to_fd")));
        }
    }

    void hold(SOCKET socket) const {
        if (m_handleToFd == nullptr) return;
        int fd = -1;
        unsigned int options = 0;
        const LONG status = m_handleToFd(reinterpret_cast<HANDLE>(socket), 0, &fd, &options);
        if (status != 0) {
            std::fprintf(stderr, "orbexh: no unix fd for socket %llu: status %08lx\n",
                         static_cast<unsigned long long>(socket),
                         static_cast<unsigned long>(status));
        }
    }

private:
    HandleToFd m_handleToFd = nullptr;
};

sockaddr_in loopback(u_short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Copies what is readable on from to to; false once either side has ended.
bool pass(SOCKET from, SOCKET to) {
    char buffer[16384];
    const int n = recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    for (int sent = 0; sent < n;) {
        const int m = send(to, buffer + sent, n - sent, 0);
        if (m <= 0) return false;
        sent += m;
    }
    return true;
}

void relay(SOCKET client) {
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in address = loopback(kServerPort);
    if (server != INVALID_SOCKET &&
        connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        for (;;) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(client, &readable);
            FD_SET(server, &readable);
            if (select(0, &readable, nullptr, nullptr, nullptr) <= 0) break;
            if (FD_ISSET(client, &readable) && !pass(client, server)) break;
            if (FD_ISSET(server, &readable) && !pass(server, client)) break;
        }
    } else {
        std::fprintf(stderr, "orbexh: cannot reach x11vnc on port %u: %d\n", kServerPort,
                     WSAGetLastError());
    }
    if (server != INVALID_SOCKET) closesocket(server);
    shutdown(client, SD_BOTH);
    closesocket(client);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "-start") != 0) {
        std::fputs("usage: orbexh.exe -start\n", stderr);
        return 1;
    }
    WSADATA winsock{};
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 1;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in address = loopback(kListenPort);
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        std::fprintf(stderr, "orbexh: cannot listen on port %u: %d\n", kListenPort,
                     WSAGetLastError());
        return 1;
    }
    const OwnerMark owner;
    owner.hold(listener);
    for (;;) {
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) break;
        owner.hold(client);
        std::thread(relay, client).detach();
    }
    closesocket(listener);
    WSACleanup();
    return 1;
}
