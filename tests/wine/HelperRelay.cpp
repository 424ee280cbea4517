// orbexh.exe -start of the wine test rig: listens where the helper listens (127.0.0.1:5995) in
// the process the service started, so the service's listening check by owner sees it, and relays
// each connection unchanged to x11vnc, which the rig runs on 127.0.0.1:5996 on the Linux side.
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/win32.h"

namespace {

constexpr u_short kListenPort = 5995;
constexpr u_short kServerPort = 5996;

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
    for (;;) {
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) break;
        std::thread(relay, client).detach();
    }
    closesocket(listener);
    WSACleanup();
    return 1;
}
