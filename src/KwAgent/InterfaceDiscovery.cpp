/*
 * Reads the socket's local IPv4 address with getsockname. It then walks the adapter list from the
 * query function to find the adapter whose address list holds that text, and formats the adapter's
 * first six hardware bytes. The query is called twice: first with a size of 0 to learn the size it
 * needs, then with a buffer of that size.
 */
#include "KwAgent/InterfaceDiscovery.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "WinApi/names.h"
#include "logging/FileLog.h"

namespace {

// The first query only learns the size the list needs.
constexpr std::size_t kFirstQueryBytes = 648;

std::string addressText(const IP_ADDRESS_STRING& address) {
    // The field may fill its array with no terminator, so the length stops at the array's end.
    return std::string(address.String, strnlen(address.String, sizeof address.String));
}

}  // namespace

InterfaceDiscovery::InterfaceDiscovery(AdapterQuery queryAdapters)
    : m_queryAdapters(std::move(queryAdapters)) {}

InterfaceDiscovery::~InterfaceDiscovery() = default;

bool InterfaceDiscovery::discover(SOCKET socket) {
    sockaddr_in local{};
    int length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    m_localIp = inet_ntoa(local.sin_addr);
    findMacAddress();
    return true;
}

void InterfaceDiscovery::findMacAddress() {
    std::vector<unsigned char> buffer(kFirstQueryBytes);
    ULONG size = 0;
    m_queryAdapters(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    buffer.resize(size);
    const ULONG result = m_queryAdapters(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    if (result != ERROR_SUCCESS) {
        LOG_ERROR(
            "GetAdaptersInfo : failed.  Will not be able to find my mac address, create channels, "
            "etc. (err: %s)",
            corvisan::winErrorName(result));
        return;
    }
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        for (const IP_ADDR_STRING* ip = &adapter->IpAddressList; ip != nullptr; ip = ip->Next) {
            // Addresses are compared as text, so the dotted form from inet_ntoa must match the
            // adapter's exactly. The first matching adapter wins.
            if (addressText(ip->IpAddress) != *m_localIp) continue;
            // Six two-digit bytes and five colons make 17 characters, plus the terminator.
            char text[18];
            const BYTE* a = adapter->Address;
            std::snprintf(text, sizeof text, "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", a[0], a[1],
                          a[2], a[3], a[4], a[5]);
            m_macAddress = text;
            return;
        }
    }
}
