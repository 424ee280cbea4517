/*
 * Tests the search for a connected socket's local IPv4 address and for the hardware address of the
 * adapter that lists that address, with an injected adapter query standing in for GetAdaptersInfo.
 * FakeAdapterList lays adapters out in the caller's buffer and keeps GetAdaptersInfo's two-call
 * size protocol, so tests can check both the match and the queries made. The fixture starts
 * Winsock, points FileLog at a temporary log directory and catches reports through its hook.
 * connectedFrom binds a listener and a client to one address, so the address discover should find
 * is known beforehand.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/TempPlatformRoot.h"
#include "KwAgent/InterfaceDiscovery.h"
#include "logging/FileLog.h"
#include "platform/win32.h"

namespace {

namespace fs = std::filesystem;

// One adapter's hardware address and its address strings in list order: the first fills the
// adapter's own entry, and later ones are chained after it.
struct FakeAdapter {
    std::array<BYTE, 6> mac;
    std::vector<std::string> addresses;
};

// An adapter list laid out as GetAdaptersInfo lays it out, with its size protocol.
class FakeAdapterList {
public:
    explicit FakeAdapterList(std::vector<FakeAdapter> adapters) : m_adapters(std::move(adapters)) {}

    // Records the size it was asked with, then needs one IP_ADAPTER_INFO per adapter plus one
    // IP_ADDR_STRING for each address beyond an adapter's first. Adapters with 1 and 2 addresses
    // need 2 * sizeof(IP_ADAPTER_INFO) + 1 * sizeof(IP_ADDR_STRING). A smaller size gets that
    // figure back and ERROR_BUFFER_OVERFLOW, and the buffer is left alone.
    ULONG operator()(PIP_ADAPTER_INFO out, PULONG size) {
        sizesAsked.push_back(*size);
        std::size_t extra = 0;
        for (const auto& a : m_adapters) extra += a.addresses.size() - 1;
        const std::size_t needed =
            m_adapters.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING);
        if (*size < needed) {
            *size = static_cast<ULONG>(needed);
            return ERROR_BUFFER_OVERFLOW;
        }
        std::memset(out, 0, needed);
        // Spare address entries begin right after the adapter array in the same buffer, so every
        // Next pointer stays inside the caller's memory.
        auto* spare = reinterpret_cast<IP_ADDR_STRING*>(out + m_adapters.size());
        for (std::size_t i = 0; i < m_adapters.size(); ++i) {
            // The last adapter's null Next ends the caller's walk through the list.
            out[i].Next = i + 1 < m_adapters.size() ? &out[i + 1] : nullptr;
            out[i].AddressLength = 6;
            std::memcpy(out[i].Address, m_adapters[i].mac.data(), 6);
            IP_ADDR_STRING* last = nullptr;
            for (const auto& text : m_adapters[i].addresses) {
                // The first address goes into the adapter's embedded IpAddressList; each later one
                // takes the next spare entry and is linked from the one before it.
                IP_ADDR_STRING* entry = last == nullptr ? &out[i].IpAddressList : spare++;
                // Copying at most size - 1 bytes leaves the last byte as the memset zero, so the
                // string is always terminated.
                std::strncpy(entry->IpAddress.String, text.c_str(),
                             sizeof entry->IpAddress.String - 1);
                if (last != nullptr) last->Next = entry;
                last = entry;
            }
        }
        return ERROR_SUCCESS;
    }

    // The *size value of each call in order, which lets tests check the query protocol.
    std::vector<ULONG> sizesAsked;

private:
    std::vector<FakeAdapter> m_adapters;
};

// A file that can't be opened gives an empty string, which the test expecting an empty log depends
// on.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last report as "tag message". SetUp clears it, so each test sees only its own reports.
std::string g_reported;
void captureReport(const std::string& tag, const std::string& message) {
    g_reported = tag + " " + message;
}

class InterfaceDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        fs::create_directories(m_root.path() / "log");
        FileLog::setPath((m_root.path() / "log" / "Orbexd").wstring());
        g_reported.clear();
        FileLog::setReportHook(captureReport);
    }
    // The hook is removed so later tests don't write into this global, and the sockets are closed
    // before WSACleanup.
    void TearDown() override {
        FileLog::setReportHook(nullptr);
        for (SOCKET s : m_sockets) closesocket(s);
        WSACleanup();
    }

    // A client socket connected from and to the given IPv4 address.
    SOCKET connectedFrom(const std::string& address) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = inet_addr(address.c_str());
        SOCKET server = keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        EXPECT_EQ(bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        EXPECT_EQ(listen(server, 1), 0);
        int length = sizeof at;
        // bind was given port 0, so getsockname reads back the port the system chose, and the
        // client's connect reaches this listener.
        EXPECT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&at), &length), 0);
        SOCKET client = keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr = at.sin_addr;
        // Binding the client to the same address fixes the socket's local address, which is what
        // discover reads. Nothing accepts the connection, but connect completes into the
        // listener's backlog.
        EXPECT_EQ(bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        return client;
    }
    // Keeps the socket so TearDown closes it.
    SOCKET keep(SOCKET s) {
        m_sockets.push_back(s);
        return s;
    }
    std::string log() const { return readFile(m_root.path() / "log" / "Orbexd.log"); }

    orbex::platform::test::TempPlatformRoot m_root;
    std::vector<SOCKET> m_sockets;
};

constexpr std::array<BYTE, 6> kMacA{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
constexpr std::array<BYTE, 6> kMacB{0xF0, 0x0D, 0x00, 0x00, 0x0B, 0x0E};

TEST_F(InterfaceDiscoveryTest, FindsTheAdapterWhoseSecondAddressIsTheLocalOne) {
    SOCKET s = connectedFrom("127.0.0.71");
    FakeAdapterList adapters({{kMacB, {"10.1.1.1"}}, {kMacA, {"192.168.7.7", "127.0.0.71"}}});
    InterfaceDiscovery discovery(std::ref(adapters));
    ASSERT_TRUE(discovery.discover(s));
    EXPECT_EQ(discovery.m_localIp, "127.0.0.71");
    // Lower-case digits, two per byte, leading zeros kept.
    EXPECT_EQ(discovery.m_macAddress, "00:1a:2b:3c:4d:5e");
    // The first query asks with a size of 0 only to learn the size; the second gets it.
    ASSERT_EQ(adapters.sizesAsked.size(), 2u);
    EXPECT_EQ(adapters.sizesAsked[0], 0u);
    // Two adapters plus one extra address on the second: the size the overflow answer handed back.
    EXPECT_EQ(adapters.sizesAsked[1], 2 * sizeof(IP_ADAPTER_INFO) + sizeof(IP_ADDR_STRING));
    EXPECT_EQ(g_reported, "");
}

TEST_F(InterfaceDiscoveryTest, AddressesMustMatchWholeAndTheFirstAdapterWins) {
    SOCKET s = connectedFrom("127.0.0.7");
    struct Case {
        const char* name;
        std::vector<FakeAdapter> adapters;
        std::optional<std::string> mac;
    } cases[] = {
        {"same address twice",
         {{kMacB, {"127.0.0.7"}}, {kMacA, {"127.0.0.7"}}},
         "f0:0d:00:00:0b:0e"},
        {"longer address only", {{kMacB, {"127.0.0.70"}}, {kMacA, {"27.0.0.7"}}}, std::nullopt},
        {"no address", {{kMacA, {"0.0.0.0"}}}, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // std::ref makes discovery call this object rather than a copy of it.
        FakeAdapterList adapters(c.adapters);
        InterfaceDiscovery discovery(std::ref(adapters));
        EXPECT_TRUE(discovery.discover(s));
        EXPECT_EQ(discovery.m_localIp, "127.0.0.7");
        EXPECT_EQ(discovery.m_macAddress, c.mac);
    }
}

// A failing query still leaves the local address. The log line carries the " error [" level and
// the "] InterfaceDiscovery[" tag and ends in CRLF. The hook gets the same message, with a tag 19
// characters into which is "InterfaceDiscovery[".
TEST_F(InterfaceDiscoveryTest, FailedAdapterQueryIsLoggedAndReportedButKeepsTheAddress) {
    SOCKET s = connectedFrom("127.0.0.72");
    InterfaceDiscovery discovery([](PIP_ADAPTER_INFO, PULONG) -> ULONG { return ERROR_NO_DATA; });
    EXPECT_TRUE(discovery.discover(s));
    EXPECT_EQ(discovery.m_localIp, "127.0.0.72");
    EXPECT_EQ(discovery.m_macAddress, std::nullopt);
    const std::string message =
        "GetAdaptersInfo : failed.  Will not be able to find my mac address, create channels, "
        "etc. (err: ERROR_NO_DATA)";
    EXPECT_NE(log().find(" error ["), std::string::npos);
    EXPECT_NE(log().find("] InterfaceDiscovery["), std::string::npos);
    EXPECT_NE(log().find(message + "\r\n"), std::string::npos) << log();
    EXPECT_EQ(g_reported.substr(0, 19), "InterfaceDiscovery[");
    EXPECT_EQ(g_reported.substr(g_reported.find(' ') + 1), message);
}

// With an invalid socket and a closed one, discover returns false before any adapter query, logs
// nothing and reports nothing.
TEST_F(InterfaceDiscoveryTest, SocketWithoutLocalAddressGivesFalseAndNothingElse) {
    int queries = 0;
    auto counting = [&](PIP_ADAPTER_INFO, PULONG) -> ULONG {
        ++queries;
        return ERROR_NO_DATA;
    };
    SOCKET closed = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    closesocket(closed);
    for (SOCKET s : {INVALID_SOCKET, closed}) {
        InterfaceDiscovery discovery(counting);
        EXPECT_FALSE(discovery.discover(s));
        EXPECT_EQ(discovery.m_localIp, std::nullopt);
        EXPECT_EQ(discovery.m_macAddress, std::nullopt);
    }
    EXPECT_EQ(queries, 0);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(g_reported, "");
}

TEST_F(InterfaceDiscoveryTest, FindsTheRealAdapterOfTheMachinesOwnAddress) {
    // The machine's first adapter with an IPv4 address, as the platform lists it.
    ULONG size = 0;
    // A null buffer with size 0 gets ERROR_BUFFER_OVERFLOW and the needed size only when there is
    // at least one adapter.
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) GTEST_SKIP() << "no adapter";
    std::vector<unsigned char> buffer(size);
    ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size),
              static_cast<ULONG>(ERROR_SUCCESS));
    const IP_ADAPTER_INFO* found = nullptr;
    // The !found test stops the walk at the first match.
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a && !found;
         a = a->Next) {
        if (std::string(a->IpAddressList.IpAddress.String) != "0.0.0.0" && a->AddressLength == 6) {
            found = a;
        }
    }
    if (found == nullptr) GTEST_SKIP() << "no adapter with an IPv4 and a hardware address";

    // Connecting from the adapter's own address makes it the socket's local address.
    SOCKET s = connectedFrom(found->IpAddressList.IpAddress.String);
    InterfaceDiscovery discovery;
    ASSERT_TRUE(discovery.discover(s));
    EXPECT_EQ(discovery.m_localIp, found->IpAddressList.IpAddress.String);
    // 17 characters for six two-digit bytes and five colons, plus the terminator.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", found->Address[0],
                  found->Address[1], found->Address[2], found->Address[3], found->Address[4],
                  found->Address[5]);
    EXPECT_EQ(discovery.m_macAddress, mac);

    // The loopback is no adapter: its address is found, no hardware address.
    InterfaceDiscovery loopback;
    ASSERT_TRUE(loopback.discover(connectedFrom("127.0.0.73")));
    EXPECT_EQ(loopback.m_localIp, "127.0.0.73");
    EXPECT_EQ(loopback.m_macAddress, std::nullopt);
}

}  // namespace
