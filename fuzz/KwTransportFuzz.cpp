// Arbitrary bytes arriving on an accepted recorder connection: the record framing of the
// transport, the endpoint's receive path and the dispatch of what it accepts. Each input gets a
// fresh connection on 127.0.0.250:2023 (the fuzzer's own address); the sender ends it with a
// reset so no connection lingers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/KwMsg.h"
#include "common/KwMsgCom.h"
#include "common/LibraryOutput.h"

namespace {

constexpr const char* kAddress = "127.0.0.250";

// Overrides nothing, so dispatched records reach only the base class's handlers.
class Receiver : public kw::KwMsg {};

// Built once as a function-local static, so one listening server serves every input of the
// process.
struct Harness {
    kw::KwMsgCom server;
    Harness() {
        kw::LibraryOutput::setDiagnosticSink([](std::string_view) {});
        kw::LibraryOutput::setLogSink([](std::string_view, std::string_view, std::string_view) {});
        // Read timeouts of 2 ms let a read on a connection with no further bytes return quickly
        // instead of stalling the input.
        server.setIdAuthority(true);
        server.setReadTimeoutMs(2);
        server.setMainReadTimeoutMs(2);
        // Any result other than 1 stops the process, since no input can run without the listener.
        if (server.listenForClients(kAddress, kw::RECORDER_PORT, false, true) != 1)
            __builtin_trap();
    }
};

// Connects to the listener and sends a hello transport header first, so the input bytes always
// follow that opening record.
SOCKET connectClient() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kw::RECORDER_PORT);
    a.sin_addr.s_addr = inet_addr(kAddress);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) __builtin_trap();
    const auto hello = kw::makeTransportHeader(kw::RT_HELLO, -1, 0);
    send(s, reinterpret_cast<const char*>(hello.data()), static_cast<int>(hello.size()), 0);
    return s;
}

void abort(SOCKET s) {
    // Linger on with a zero timeout makes closesocket reset the connection instead of closing it
    // gracefully.
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l));
    closesocket(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    SOCKET client = connectClient();
    // A long select timeout for the accept only; it drops to 2 ms before the record loop.
    h.server.setSelectTimeoutMs(1000);
    kw::TransportEvent accepted;
    h.server.waitEvent(accepted);
    if (accepted.type != kw::EVENT_NEW_CONNECTION) __builtin_trap();
    if (size > 0) send(client, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);

    h.server.setSelectTimeoutMs(2);
    std::vector<std::uint8_t> msg(kw::MAX_MSG_SIZE), block(kw::MSG_DATA_SIZE),
        large(kw::MSG_LARGE_DATA_SIZE);
    kw::VarMsg variable;
    Receiver receiver;
    for (int records = 0; records < 10000; ++records) {
        // Odd iterations pass a VarMsg and even ones pass null, so both forms of the receive call
        // run on the same stream.
        const int rc = h.server.recvMsg(msg, block, large, records % 2 ? &variable : nullptr);
        if (rc == kw::KWMSG_SUCCESS) receiver.dispatchMessage(msg);
        if (rc == kw::KWMSG_DATA_SUCCESS) receiver.dispatchDataMessage(block);
        if (rc == kw::KWMSG_LARGE_SUCCESS) receiver.dispatchLargeDataMessage(large);
        if (rc == kw::KWMSG_VARIABLE_SUCCESS && variable.hasPayload()) {
            receiver.dispatchVariableMessage(variable);
        }
        // Ends the input when no bytes remain or the connection is gone; the 10000-record cap
        // bounds everything else.
        if (rc == kw::KWMSG_WOULD_BLOCK || rc == kw::KWMSG_EBOARD_CLOSED ||
            rc == kw::KWMSG_NOT_CONNECTED) {
            break;
        }
    }
    abort(client);
    h.server.closeClient(accepted.clientId);
    // A connection still counted after both ends close stops the process.
    if (h.server.connectionCount() != 0) __builtin_trap();
    return 0;
}
