// Reading large updates: streams recorded once per run from x11vnc on a 1920x1080 screen (Raw,
// Hextile, Zlib, Tight at 32 bits per pixel, three full updates each) are replayed over a loopback
// socket to the service's RFB client, which copies them into frames, and to libvncclient, which
// reads and decodes them in the format the service asked for, and to a reader that only receives
// them. Prints the throughputs, our ratio to libvncclient and its ceiling (the receive-only rate's
// ratio) per encoding. libvncclient only decodes what it must: Raw and Hextile pixels go into its
// framebuffer, Zlib and Tight are inflated; the service copies every encoding into frames as it
// came. libvncclient's socket keeps the system's default receive buffer, the service's asks for
// its own (RfbSocket::kReceiveBuffer). With --benchmark_repetitions the medians are compared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <thread>

#include "../tests/interop/RealVncServer.h"
#include "ReplayPeers.h"
#include "VncAgent/RfbMsg.h"
#include "common/ByteOrder.h"

namespace {

constexpr int kUpdates = 3;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Encoding {
    const char* name;
    std::int32_t number;
};
const Encoding kEncodings[] = {{"raw", 0}, {"hextile", 5}, {"zlib", 6}, {"tight", 7}};

class BenchHost : public RfbHost {
public:
    void addNamedSocket(const std::string&, SOCKET, bool) override {}
    void removeNamedSocket(bool, const std::string&) override {}
    void addHelperBytes(std::uint32_t) override {}
    void setIdleSeconds(std::uint32_t) override {}
    int bitsPerPixel() const override { return 32; }
    std::vector<std::int32_t> encodings() const override { return {encoding}; }
    bool acceptPeer(SOCKET) override { return true; }
    std::wstring helperPassword() const override { return password; }
    std::int32_t encoding = 0;
    std::wstring password;
};

std::map<std::string, std::vector<std::uint8_t>> g_streams;
std::map<std::string, double> g_ours, g_theirs, g_floor;

int readFrames(RfbMsg& msg, int wanted) {
    int frames = 0;
    for (long spins = 0; frames < wanted && msg.socket().connected() && spins < 100'000'000;
         ++spins) {
        if (msg.readMessage()) ++frames;
    }
    return frames;
}

// Records kUpdates full updates of the busy screen through the proxy, as the service asks for
// them; the version is announced as 3.3 in the replay so that both clients take the stream as
// recorded.
void record(interop::RealVncServer& server, const Encoding& encoding) {
    BenchHost host;
    host.encoding = encoding.number;
    host.password = L"bench-pw";
    interop::RecordingProxy proxy(server.port());
    {
        RfbMsg msg(host, "127.0.0.1", std::to_string(proxy.port()));
        if (!msg.shaken()) throw std::runtime_error("cannot record from x11vnc");
        for (int i = 0; i < kUpdates; ++i) {
            msg.requestUpdate(true);
            if (readFrames(msg, 1) != 1) throw std::runtime_error("no update from x11vnc");
        }
    }
    auto bytes = proxy.serverBytes();
    const char* v33 = "RFB 003.003\n";
    std::copy(v33, v33 + 12, bytes.begin());
    // libvncclient takes the ServerInit's pixel format as its own: there it is the format the
    // service asked for (after the version, the security type and VNC authentication's challenge
    // and result, and the screen size).
    const std::size_t format = 12 + 4 + (bytes[15] == 2 ? 20 : 0) + 4;
    const RfbMsg::PixelFormat f = RfbMsg::pixelFormatOf(32);
    const std::span<std::uint8_t> asked(bytes.data() + format, 16);
    asked[0] = f.bitsPerPixel;
    asked[1] = f.depth;
    asked[2] = f.bigEndian;
    asked[3] = f.trueColour;
    kw::BigEndian::put16(asked, 4, f.redMax);
    kw::BigEndian::put16(asked, 6, f.greenMax);
    kw::BigEndian::put16(asked, 8, f.blueMax);
    asked[10] = f.redShift;
    asked[11] = f.greenShift;
    asked[12] = f.blueShift;
    g_streams[encoding.name] = std::move(bytes);
}

void BM_Orbex(benchmark::State& state, std::string name, std::int32_t number) {
    const auto& stream = g_streams[name];
    BenchHost host;
    host.encoding = number;
    for (auto _ : state) {
        replay::ReplayServer server(stream);
        RfbMsg msg(host, "127.0.0.1", std::to_string(server.port()));
        if (readFrames(msg, kUpdates) != kUpdates) state.SkipWithError("frames missing");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_LibVncClient(benchmark::State& state, std::string name) {
    const auto& stream = g_streams[name];
    for (auto _ : state) {
        replay::ReplayServer server(stream);
        if (replay::libvncclientRead(server.port(), kUpdates, name.c_str()).updates != kUpdates) {
            state.SkipWithError("updates missing");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

// The least any reader of the stream does: receive it from the loopback socket and drop it, with
// no protocol, through a socket with the service's receive buffer into a buffer as large as its
// read-ahead. The service's reader is no faster; this rate's ratio to libvncclient is the ceiling
// of ours.
void BM_Receive(benchmark::State& state, std::string name) {
    const auto& stream = g_streams[name];
    std::vector<char> buffer(RfbSocket::kReadAhead);
    for (auto _ : state) {
        replay::ReplayServer server(stream);
        const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(s, SOL_SOCKET, SO_RCVBUF,
                   reinterpret_cast<const char*>(&RfbSocket::kReceiveBuffer),
                   sizeof RfbSocket::kReceiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(server.port()));
        std::size_t got = 0;
        if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            for (int r; got < stream.size() &&
                        (r = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0)) > 0;) {
                got += static_cast<std::size_t>(r);
            }
        }
        closesocket(s);
        if (got != stream.size()) state.SkipWithError("stream cut short");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // With repetitions the median of each stands for it.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            const std::string n = run.benchmark_name();
            const std::string encoding =
                n.substr(n.find('/') + 1, n.find('/', n.find('/') + 1) - n.find('/') - 1);
            (n.rfind("Orbex", 0) == 0     ? g_ours
             : n.rfind("Receive", 0) == 0 ? g_floor
                                          : g_theirs)[encoding] = it->second;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    {
        interop::RealVncServer server(
            "bench-pw", std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
        server.paintBusyScreen(kWidth, kHeight);
        for (const auto& e : kEncodings) record(server, e);
    }
    for (const auto& e : kEncodings) {
        benchmark::RegisterBenchmark(("Orbex/" + std::string(e.name)).c_str(), BM_Orbex, e.name,
                                     e.number)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("LibVncClient/" + std::string(e.name)).c_str(),
                                     BM_LibVncClient, e.name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Receive/" + std::string(e.name)).c_str(), BM_Receive, e.name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%10s %10s %11s %18s %12s %7s %8s\n", "encoding", "stream MB", "orbex MB/s",
                "libvncclient MB/s", "receive MB/s", "ratio", "ceiling");
    for (const auto& e : kEncodings) {
        if (!g_ours.count(e.name) || !g_theirs.count(e.name)) continue;
        const double floor = g_floor.count(e.name) ? g_floor[e.name] : 0;
        std::printf("%10s %10.1f %11.0f %18.0f %12.0f %7.2f %8.2f\n", e.name,
                    g_streams[e.name].size() / 1e6, g_ours[e.name] / 1e6, g_theirs[e.name] / 1e6,
                    floor / 1e6, g_ours[e.name] / g_theirs[e.name], floor / g_theirs[e.name]);
    }
    benchmark::Shutdown();
    return 0;
}
