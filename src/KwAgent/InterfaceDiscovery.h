// Finds, for a connected socket, the local IPv4 address the socket uses and the hardware address
// of the network adapter that carries it; the recorder connection puts both into its client
// notice. Made on the stack for one use; the caller reads the two members after discover().
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/win32.h"

class InterfaceDiscovery {
public:
    // Lists the adapters with the size protocol of GetAdaptersInfo, which it is unless a test
    // lists others.
    using AdapterQuery = std::function<ULONG(PIP_ADAPTER_INFO, PULONG)>;

    explicit InterfaceDiscovery(AdapterQuery queryAdapters = GetAdaptersInfo);
    virtual ~InterfaceDiscovery();

    // Fills m_localIp and, when an adapter carries that address, m_macAddress. False, with both
    // empty, when the socket's local address cannot be read.
    bool discover(SOCKET socket);

    std::optional<std::string> m_localIp;     // dotted decimal
    std::optional<std::string> m_macAddress;  // "00:1a:2b:3c:4d:5e"

private:
    void findMacAddress();

    AdapterQuery m_queryAdapters;
};
