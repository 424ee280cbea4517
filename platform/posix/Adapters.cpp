// GetAdaptersInfo from the machine's interfaces: getifaddrs names them with their flags and IPv4
// addresses; /sys/class/net gives each one's hardware address and link type; /proc/net/route
// its default gateway. The loopback interface is left out, as Windows leaves it out.
#include "platform/win32/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Link types of /sys/class/net/<name>/type (the kernel's ARPHRD_ values).
constexpr int kLinkEther = 1;
constexpr int kLinkTokenRing = 6;
constexpr int kLinkPpp = 512;

// One IPv4 address of an interface with its netmask, both as dotted text.
struct AddressPair {
    std::string address;
    std::string mask;
};

// An interface gathered from all its getifaddrs entries; index stays 0 until if_nametoindex fills
// it, and gateway stays empty when the routing table names none.
struct Adapter {
    std::string name;
    DWORD index = 0;
    std::vector<BYTE> hardwareAddress;
    UINT type = MIB_IF_TYPE_OTHER;
    std::vector<AddressPair> addresses;
    std::string gateway;
};

// The first line of a file without its newline; empty when the file is missing or unreadable,
// which the callers read as no data.
std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Parses the colon-separated hex text two digits every three characters: 00:1a:2b:3c:4d:5e, 17
// characters, yields six bytes from offsets 0, 3 … 15. A missing file gives no bytes, a field that
// is not hex discards them all, and at most MAX_ADAPTER_ADDRESS_LENGTH bytes are kept.
std::vector<BYTE> hardwareAddress(const std::string& name) {
    std::vector<BYTE> bytes;
    const std::string text = readLine("/sys/class/net/" + name + "/address");
    for (std::size_t at = 0; at + 2 <= text.size() && bytes.size() < MAX_ADAPTER_ADDRESS_LENGTH;
         at += 3) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + at, "%2x", &value) != 1) return {};
        bytes.push_back(static_cast<BYTE>(value));
    }
    // Links without a hardware address (tunnels) report none, as on Windows.
    if (std::all_of(bytes.begin(), bytes.end(), [](BYTE b) { return b == 0; })) bytes.clear();
    return bytes;
}

// A missing type file reads as 0 and falls to MIB_IF_TYPE_OTHER; an Ethernet link counts as IEEE
// 802.11 only when its sysfs directory has a wireless entry.
UINT adapterType(const std::string& name) {
    const std::string base = "/sys/class/net/" + name;
    const int link = std::atoi(readLine(base + "/type").c_str());
    struct stat info {};
    if (link == kLinkEther) {
        return stat((base + "/wireless").c_str(), &info) == 0 ? IF_TYPE_IEEE80211
                                                              : MIB_IF_TYPE_ETHERNET;
    }
    if (link == kLinkTokenRing) return MIB_IF_TYPE_TOKENRING;
    if (link == kLinkPpp) return MIB_IF_TYPE_PPP;
    return MIB_IF_TYPE_OTHER;
}

std::string dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

// Default gateways by interface name, from the kernel's IPv4 routing table.
std::map<std::string, std::string> defaultGateways() {
    std::map<std::string, std::string> gateways;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        char name[IF_NAMESIZE + 1] = {};
        unsigned destination = 0, gateway = 0;
        // A route with destination 0 is a default route; per interface only the first one with a
        // nonzero gateway is kept, and %16s keeps the name within the IF_NAMESIZE + 1 buffer.
        if (std::sscanf(line.c_str(), "%16s %x %x", name, &destination, &gateway) == 3 &&
            destination == 0 && gateway != 0 && gateways.count(name) == 0) {
            in_addr address{};
            // Assigning the parsed value back restores the file's bytes, so on a little-endian
            // machine 0101A8C0 reads as 192.168.1.1.
            address.s_addr = gateway;  // the table holds it in network order
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &address, text, sizeof text);
            gateways[name] = text;
        }
    }
    return gateways;
}

std::vector<Adapter> collectAdapters() {
    std::map<std::string, Adapter> byName;
    ifaddrs* list = nullptr;
    // A failure here yields no adapters, which GetAdaptersInfo reports as ERROR_NO_DATA.
    if (getifaddrs(&list) != 0) return {};
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        // An address label (eth0:1) belongs to its interface.
        std::string name = entry->ifa_name;
        name = name.substr(0, name.find(':'));
        // Every entry creates its interface, so one with no IPv4 address still becomes an adapter
        // with an empty address list.
        Adapter& adapter = byName[name];
        adapter.name = name;
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            adapter.addresses.push_back({dotted(entry->ifa_addr), entry->ifa_netmask != nullptr
                                                                      ? dotted(entry->ifa_netmask)
                                                                      : "0.0.0.0"});
        }
    }
    freeifaddrs(list);
    const auto gateways = defaultGateways();
    std::vector<Adapter> adapters;
    for (auto& [name, adapter] : byName) {
        adapter.index = if_nametoindex(name.c_str());
        if (adapter.index == 0) continue;  // gone meanwhile
        adapter.hardwareAddress = hardwareAddress(name);
        adapter.type = adapterType(name);
        if (auto it = gateways.find(name); it != gateways.end()) adapter.gateway = it->second;
        adapters.push_back(std::move(adapter));
    }
    // byName is ordered by name; the result is ordered by interface index instead.
    std::sort(adapters.begin(), adapters.end(),
              [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
    return adapters;
}

// Copies at most room - 1 characters and always ends the text, so longer names are cut.
void copyText(char* out, std::size_t room, const std::string& text) {
    const std::size_t n = std::min(text.size(), room - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// An entry of an address list; an empty list holds one entry of zeros, as on Windows.
void fillAddress(IP_ADDR_STRING* entry, const std::string& address, const std::string& mask) {
    entry->Next = nullptr;
    copyText(entry->IpAddress.String, sizeof entry->IpAddress.String,
             address.empty() ? "0.0.0.0" : address);
    copyText(entry->IpMask.String, sizeof entry->IpMask.String, mask.empty() ? "0.0.0.0" : mask);
    entry->Context = 0;
}

}  // namespace

// Two-call size protocol: with a null buffer or too small a size, the needed byte count is written
// back and ERROR_BUFFER_OVERFLOW returned. The interfaces are read afresh on each call, so the
// size can change between calls.
ULONG GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, PULONG sizePointer) {
    if (sizePointer == nullptr) return ERROR_INVALID_PARAMETER;
    const std::vector<Adapter> adapters = collectAdapters();
    if (adapters.empty()) return ERROR_NO_DATA;
    // The adapters first, then the further entries of their address lists.
    std::size_t extraAddresses = 0;
    for (const auto& adapter : adapters) {
        if (adapter.addresses.size() > 1) extraAddresses += adapter.addresses.size() - 1;
    }
    // Each adapter's first address sits inside its IP_ADAPTER_INFO; two adapters, one with three
    // addresses, need 2 * sizeof(IP_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING).
    const std::size_t needed =
        adapters.size() * sizeof(IP_ADAPTER_INFO) + extraAddresses * sizeof(IP_ADDR_STRING);
    if (adapterInfo == nullptr || *sizePointer < needed) {
        *sizePointer = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(adapterInfo, 0, needed);
    // The spare address entries follow the adapter array in the caller's buffer and are handed out
    // in order.
    auto* spare = reinterpret_cast<IP_ADDR_STRING*>(adapterInfo + adapters.size());
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const Adapter& adapter = adapters[i];
        IP_ADAPTER_INFO& out = adapterInfo[i];
        out.Next = i + 1 < adapters.size() ? &adapterInfo[i + 1] : nullptr;
        out.ComboIndex = adapter.index;
        copyText(out.AdapterName, sizeof out.AdapterName, adapter.name);
        copyText(out.Description, sizeof out.Description, adapter.name);
        out.AddressLength = static_cast<UINT>(adapter.hardwareAddress.size());
        std::copy(adapter.hardwareAddress.begin(), adapter.hardwareAddress.end(), out.Address);
        out.Index = adapter.index;
        out.Type = adapter.type;
        IP_ADDR_STRING* last = &out.IpAddressList;
        // Prefilled so an adapter without IPv4 keeps one zero entry; the loop overwrites it with
        // the first address and chains later ones from the spare area.
        fillAddress(last, "", "");
        for (std::size_t k = 0; k < adapter.addresses.size(); ++k) {
            IP_ADDR_STRING* entry = k == 0 ? &out.IpAddressList : spare++;
            fillAddress(entry, adapter.addresses[k].address, adapter.addresses[k].mask);
            if (k > 0) last->Next = entry;
            last = entry;
        }
        // The gateway list holds at most one entry and no mask; DHCP and WINS servers are not read
        // and stay zero entries.
        fillAddress(&out.GatewayList, adapter.gateway, "");
        fillAddress(&out.DhcpServer, "", "");
        fillAddress(&out.PrimaryWinsServer, "", "");
        fillAddress(&out.SecondaryWinsServer, "", "");
    }
    return ERROR_SUCCESS;
}
