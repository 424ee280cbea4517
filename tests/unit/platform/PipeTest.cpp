// Needs the POSIX platform's test hooks. It forks writers and reads the state root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using orbex::platform::openHandleCount;
using orbex::platform::ScopedTestClock;
using orbex::platform::TestClock;

// Every test that takes the default name shares this one pipe;
// NamesIgnoreCaseAndLiveInAnOwnerOnlyFolder shows a client may spell it in any case.
constexpr const wchar_t* kPipe = L"\\\\.\\pipe\\PHSetup";
constexpr DWORD kInbound = PIPE_ACCESS_INBOUND;
// A message-type pipe whose server end reads message by message and whose calls block; tests that
// need a byte pipe or non-blocking calls pass their own mode.
constexpr DWORD kMessageMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;

// Each test runs under its own state root and checks that it closed every handle it opened.
class PipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so after the assert pattern holds the
        // path of the folder it created.
        char pattern[] = "/tmp/orbex-pipe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        // Set before any handle is opened, so every pipe of the test lives under this fresh root.
        setenv("ORBEX_PLATFORM_ROOT", pattern, 1);
        // Taken last, so the count compared in TearDown covers only the handles the test body
        // opens.
        m_handlesBefore = openHandleCount();
    }
    void TearDown() override {
        // Compared against the count taken in SetUp; a test that leaves any handle open fails
        // here.
        EXPECT_EQ(openHandleCount(), m_handlesBefore);
        std::filesystem::remove_all(m_root);
    }

    // Defaults: an inbound message pipe on kPipe with at most two instances, 256-byte buffers both
    // ways and a default timeout of 0. InstancesAreLimitedAndBusyUntilFree relies on the limit of
    // two.
    static HANDLE server(DWORD access = kInbound, DWORD mode = kMessageMode, DWORD instances = 2,
                         const wchar_t* name = kPipe) {
        return CreateNamedPipeW(name, access, mode, instances, 256, 256, 0, nullptr);
    }
    static HANDLE client(DWORD access = GENERIC_WRITE, const wchar_t* name = kPipe) {
        // Opens only an existing pipe, with no sharing; the quality-of-service flags let the
        // server identify the client but not impersonate it.
        return CreateFileW(name, access, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    }
    static bool write(HANDLE h, const std::string& text) {
        DWORD written = 0;
        // True only when the whole text went out, so a failed write, or a non-blocking one that
        // took nothing, reads as false; an empty string counts as written when WriteFile succeeds
        // with zero bytes.
        return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }
    // One read: its result, last error, and the bytes.
    struct Read {
        BOOL ok;
        DWORD error;
        std::string bytes;
    };
    static Read read(HANDLE h, DWORD size = 256) {
        std::vector<char> buffer(size + 1);
        DWORD got = 0;
        // Cleared first, so error cannot carry a code left over from an earlier call when ReadFile
        // succeeds without setting one.
        SetLastError(ERROR_SUCCESS);
        const BOOL ok = ReadFile(h, buffer.data(), size, &got, nullptr);
        // bytes is built from got, not from the buffer size, so a read that fails with
        // ERROR_MORE_DATA still returns the part it delivered, and an empty message gives an empty
        // string.
        return {ok, GetLastError(), std::string(buffer.data(), got)};
    }

    std::filesystem::path m_root;
    std::size_t m_handlesBefore = 0;
};

TEST_F(PipeTest, MessagesKeepTheirBoundariesAndEmptyMessagesArrive) {
    HANDLE s = server();
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    HANDLE c = client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    // The client opened first, so ConnectNamedPipe fails with ERROR_PIPE_CONNECTED, which here
    // means the instance is already connected.
    EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));

    // All three are written before any read: the empty one must still arrive as its own zero-byte
    // message between the other two, with ok true.
    for (const std::string text : {"Connected to recorder", "", "SETUPOK"}) {
        ASSERT_TRUE(write(c, text));
    }
    for (const std::string text : {"Connected to recorder", "", "SETUPOK"}) {
        const Read r = read(s);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bytes, text);
    }
    CloseHandle(c);
    CloseHandle(s);
}

// A socket path under a state root of any length (a long temporary folder) serves as well, though
// it does not fit a Unix socket address.
TEST_F(PipeTest, AStateRootOfAnyLengthServesPipes) {
    // "/tmp/orbex-pipe-" plus six characters is 22, so with "/" and 150 more the root alone is 173
    // characters, past the 108 bytes of a Linux sun_path.
    const std::filesystem::path deep = m_root / std::string(150, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
    // Only this test's later opens see the deeper root; TearDown's remove_all of m_root still
    // removes it.
    setenv("ORBEX_PLATFORM_ROOT", deep.c_str(), 1);
    HANDLE s = server();
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    HANDLE c = client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(write(c, "SETUPOK"));
    EXPECT_EQ(read(s).bytes, "SETUPOK");
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(PipeTest, LongMessageComesInPiecesWithMoreData) {
    HANDLE s = server();
    HANDLE c = client();
    std::string line(600, 'x');
    // The letters a to z repeat, so each 256-byte piece differs from its neighbours, and a piece
    // that is shifted or out of place fails the comparison.
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(write(c, line));
    ASSERT_TRUE(write(c, "next"));

    // The 600 bytes come in three reads: bytes 0 to 255 with ERROR_MORE_DATA, 256 to 511 with
    // ERROR_MORE_DATA, then the last 88 (512 to 599) with success.
    const Read first = read(s, 256);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(first.bytes, line.substr(0, 256));
    const Read second = read(s, 256);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(second.bytes, line.substr(256, 256));
    const Read last = read(s, 256);
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.bytes, line.substr(512));
    // The rest of a message never runs into the next one.
    const Read next = read(s, 256);
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.bytes, "next");
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(PipeTest, ByteReadModeReturnsPiecesWithoutMoreData) {
    // A duplex message pipe, so the server can write to the client; the client asks for read as
    // well as write.
    HANDLE s = server(PIPE_ACCESS_DUPLEX);
    HANDLE c = client(GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(write(s, "0123456789"));
    // A client starts in byte read mode.
    const Read first = read(c, 4);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.bytes, "0123");
    // Switching to message mode mid-message: the six bytes left, "456789", still count as the rest
    // of the one message, so a 4-byte read gets "4567" with ERROR_MORE_DATA and the next gets
    // "89".
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(c, &mode, nullptr, nullptr));
    const Read second = read(c, 4);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(second.bytes, "4567");
    EXPECT_EQ(read(c, 4).bytes, "89");
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(PipeTest, InstancesAreLimitedAndBusyUntilFree) {
    HANDLE c0 = client();
    // With no instance of the name anywhere, a client gets ERROR_FILE_NOT_FOUND rather than
    // ERROR_PIPE_BUSY.
    EXPECT_EQ(c0, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE a = server();
    HANDLE b = server();
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // A third instance goes past the limit of two given to server(), so creation fails with
    // ERROR_PIPE_BUSY.
    EXPECT_EQ(server(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

    HANDLE c1 = client();
    HANDLE c2 = client();
    ASSERT_NE(c1, INVALID_HANDLE_VALUE);
    ASSERT_NE(c2, INVALID_HANDLE_VALUE);
    // Both instances are taken, so a third client is refused as busy even though the name exists.
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

    // Each client landed on its own instance.
    ASSERT_TRUE(write(c1, "to one"));
    ASSERT_TRUE(write(c2, "to two"));
    EXPECT_EQ(read(a).bytes, "to one");
    EXPECT_EQ(read(b).bytes, "to two");

    // A disconnected instance takes a new client only once it listens again.
    CloseHandle(c1);
    ASSERT_TRUE(DisconnectNamedPipe(a));
    // After DisconnectNamedPipe the instance is neither connected nor listening: reads fail with
    // ERROR_PIPE_NOT_CONNECTED and clients still see busy.
    EXPECT_EQ(read(a).error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    // ConnectNamedPipe blocks in this thread until c3 opens; the loop below retries while the
    // instance is not yet listening, with busy as the only error it accepts.
    std::thread listener([&] { EXPECT_TRUE(ConnectNamedPipe(a, nullptr)); });
    HANDLE c3 = INVALID_HANDLE_VALUE;
    while ((c3 = client()) == INVALID_HANDLE_VALUE) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
        std::this_thread::yield();
    }
    listener.join();
    ASSERT_TRUE(write(c3, "again"));
    EXPECT_EQ(read(a).bytes, "again");

    for (HANDLE h : {c2, c3, a, b}) CloseHandle(h);
    // With every instance closed the name itself is gone, so the answer turns from busy back to
    // not found.
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PipeTest, ConnectWaitsForTheClientAcrossThreads) {
    HANDLE s = server();
    std::atomic<bool> connected{false};
    std::thread waiter([&] {
        // Under load the client may come first: ERROR_PIPE_CONNECTED is then the success answer.
        const BOOL ok = ConnectNamedPipe(s, nullptr);
        // The flag is set only after the connect has returned and before the read.
        EXPECT_TRUE(ok || GetLastError() == static_cast<DWORD>(ERROR_PIPE_CONNECTED));
        connected = true;
        EXPECT_EQ(read(s).bytes, "hello");
    });
    // After 20 ms with no client the waiter must still be inside ConnectNamedPipe, so connected
    // stays false; a connect that returned without a client fails here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(connected);
    HANDLE c = client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(write(c, "hello"));
    waiter.join();
    EXPECT_TRUE(connected);
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(PipeTest, ClientThatCameAndLeftBeforeConnectGivesNoDataButItsLines) {
    HANDLE s = server();
    HANDLE c = client();
    ASSERT_TRUE(write(c, "SETUPFAIL"));
    CloseHandle(c);
    // The instance had a client that is already gone: ConnectNamedPipe reports ERROR_NO_DATA, yet
    // the message it wrote stays readable, and only after it comes ERROR_BROKEN_PIPE.
    EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    EXPECT_EQ(read(s).bytes, "SETUPFAIL");
    const Read end = read(s);
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(s);
}

TEST_F(PipeTest, BrokenPipeFromEitherSide) {
    // The client goes: the server reads what was left, then a broken pipe; writes find no reader.
    HANDLE s = server(PIPE_ACCESS_DUPLEX);
    HANDLE c = client(GENERIC_READ | GENERIC_WRITE);
    ASSERT_TRUE(write(c, "last words"));
    CloseHandle(c);
    EXPECT_EQ(read(s).bytes, "last words");
    Read r = read(s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    // With the client gone, a write on the server end fails with ERROR_NO_DATA, not
    // ERROR_BROKEN_PIPE.
    EXPECT_FALSE(write(s, "anyone?"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    CloseHandle(s);

    // The server goes: the client's writes fail with ERROR_NO_DATA, its reads with a broken pipe.
    s = server(PIPE_ACCESS_DUPLEX);
    c = client(GENERIC_READ | GENERIC_WRITE);
    // Closing the only server handle leaves the client end connected to nothing.
    CloseHandle(s);
    EXPECT_FALSE(write(c, "SETUPOK"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    r = read(c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(c);
}

TEST_F(PipeTest, BlockedReadEndsWhenTheClientCloses) {
    HANDLE s = server();
    HANDLE c = client();
    ASSERT_TRUE(ConnectNamedPipe(s, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    Read r{};
    // The read starts with nothing to read and blocks; the 20 ms sleep lets it get there before
    // the client closes, so it ends with ERROR_BROKEN_PIPE rather than with data.
    std::thread reader([&] { r = read(s); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CloseHandle(c);
    reader.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(s);
}

TEST_F(PipeTest, DirectionIsEnforced) {
    HANDLE s = server(PIPE_ACCESS_INBOUND);
    // An inbound pipe only lets clients write, so asking to read as well is refused when the
    // client opens.
    EXPECT_EQ(client(GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE c = client(GENERIC_WRITE);
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(write(s, "server of an inbound pipe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(read(c).ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Further instances must serve the same direction.
    EXPECT_EQ(server(PIPE_ACCESS_OUTBOUND), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(PipeTest, NoWaitWriterDropsWhatThePipeCannotTakeAtOnce) {
    HANDLE s = server();
    HANDLE c = client();
    // Byte read mode with PIPE_NOWAIT on the client end only; the server end keeps blocking mode.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(c, &mode, nullptr, nullptr));
    const std::string line(511, 'L');
    int accepted = 0;
    DWORD written = 1;
    // A server that never reads: writes succeed until the pipe is full, then write nothing.
    for (int i = 0; i < 100000 && written != 0; ++i) {
        ASSERT_TRUE(WriteFile(c, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
        if (written == line.size()) ++accepted;
    }
    EXPECT_EQ(written, 0u);
    EXPECT_GT(accepted, 0);
    // Every accepted line arrives whole; nothing of a dropped one does.
    for (int i = 0; i < accepted; ++i) ASSERT_EQ(read(s, 512).bytes, line);
    // Once read, the pipe takes lines again.
    EXPECT_TRUE(write(c, "SETUPOK"));
    EXPECT_EQ(read(s).bytes, "SETUPOK");
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(PipeTest, NoWaitServerReadsAndConnectsWithoutBlocking) {
    // The server end itself is non-blocking here, so neither connect nor read waits for a client.
    HANDLE s = server(kInbound, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT);
    EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
    EXPECT_FALSE(read(s).ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
    HANDLE c = client();
    // Once the client has opened, a non-blocking connect reports ERROR_PIPE_CONNECTED, and a read
    // with nothing written reports ERROR_NO_DATA instead of waiting.
    EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    EXPECT_FALSE(read(s).ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(PipeTest, HandleStateAndParametersAreChecked) {
    HANDLE byteServer =
        server(PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 1, L"\\\\.\\pipe\\bytes");
    ASSERT_NE(byteServer, INVALID_HANDLE_VALUE);
    DWORD mode = PIPE_READMODE_MESSAGE;
    // A byte-type pipe cannot be read in message mode, so the change is refused with
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(SetNamedPipeHandleState(byteServer, &mode, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD count = 1;
    mode = PIPE_READMODE_BYTE;
    // A collection count is refused even together with a valid mode.
    EXPECT_FALSE(SetNamedPipeHandleState(byteServer, &mode, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(byteServer);

    // A read-only client may change its modes only with the right to write its attributes.
    HANDLE outbound = server(PIPE_ACCESS_OUTBOUND, kMessageMode, 2, L"\\\\.\\pipe\\out");
    // Two outbound instances, because reader and attributes each take one.
    HANDLE outbound2 = server(PIPE_ACCESS_OUTBOUND, kMessageMode, 2, L"\\\\.\\pipe\\out");
    HANDLE reader = client(GENERIC_READ, L"\\\\.\\pipe\\out");
    mode = PIPE_READMODE_MESSAGE;
    // GENERIC_READ alone does not include FILE_WRITE_ATTRIBUTES, so the mode change is denied; the
    // next client asks for that right and may change it.
    EXPECT_FALSE(SetNamedPipeHandleState(reader, &mode, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE attributes = client(GENERIC_READ | FILE_WRITE_ATTRIBUTES, L"\\\\.\\pipe\\out");
    EXPECT_TRUE(SetNamedPipeHandleState(attributes, &mode, nullptr, nullptr));
    for (HANDLE h : {reader, attributes, outbound, outbound2}) CloseHandle(h);

    // Each row must fail with ERROR_INVALID_PARAMETER; 256 is one past PIPE_UNLIMITED_INSTANCES,
    // which is 255.
    struct Case {
        DWORD openMode, pipeMode, instances;
    } bad[] = {
        {0, kMessageMode, 1},                                   // no direction
        {kInbound | FILE_FLAG_OVERLAPPED, kMessageMode, 1},     // overlapped I/O
        {kInbound, PIPE_TYPE_BYTE | PIPE_READMODE_MESSAGE, 1},  // message reads of bytes
        {kInbound, kMessageMode, 0},                            // no instance
        {kInbound, kMessageMode, 256},                          // above unlimited
    };
    for (const auto& c : bad) {
        EXPECT_EQ(CreateNamedPipeW(kPipe, c.openMode, c.pipeMode, c.instances, 0, 0, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // A handle value that no call of this test returned fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x4321), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(PipeTest, NamesIgnoreCaseAndLiveInAnOwnerOnlyFolder) {
    HANDLE s = server();
    // Both the prefix and the name differ in case from kPipe, yet they reach the same instance.
    HANDLE c = client(GENERIC_WRITE, L"\\\\.\\PIPE\\phsetup");
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(write(c, "same pipe"));
    EXPECT_EQ(read(s).bytes, "same pipe");

    struct stat info {};
    // The pipes folder under the state root may be read, written or entered only by its owner
    // (mode 0700).
    ASSERT_EQ(stat((m_root / "pipes").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // An empty name after the pipe prefix is refused with ERROR_INVALID_NAME; a path outside the
    // pipe namespace gets ERROR_NOT_SUPPORTED.
    EXPECT_EQ(CreateFileA("\\\\.\\pipe\\", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(client(GENERIC_WRITE, L"C:\\orbex\\file.txt"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // Other names are other pipes, even with characters that mean something in a path.
    EXPECT_EQ(client(GENERIC_WRITE, L"\\\\.\\pipe\\..\\PHSetup"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(PipeTest, WaitNamedPipeWaitsForAFreeInstanceOnThePlatformClock) {
    // No instance of this name exists, so even an endless wait returns at once with
    // ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(WaitNamedPipeW(kPipe, NMPWAIT_WAIT_FOREVER));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE a = server();
    // An instance is listening, so a wait of 0 succeeds at once.
    EXPECT_TRUE(WaitNamedPipeW(kPipe, 0));
    HANDLE c1 = client();
    // With c1 connected to a, the only instance, no free instance is left for the waits below.
    ASSERT_TRUE(ConnectNamedPipe(a, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);

    ScopedTestClock clock;
    std::atomic<int> result{-1};
    DWORD error = 0;
    std::thread waiter([&] {
        result = WaitNamedPipeW(kPipe, 5000);
        error = GetLastError();
    });
    // Waits until the waiter thread is blocked on the test clock, so the advances below cannot
    // come before its wait begins.
    ASSERT_TRUE(TestClock::waitForWaiters(1));
    // One millisecond short of the 5000 timeout: after 20 real milliseconds the waiter must still
    // be waiting, so result is still -1.
    TestClock::advance(4999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result, -1);
    // The last millisecond reaches 5000, so the wait ends with FALSE and ERROR_SEM_TIMEOUT.
    TestClock::advance(1);
    waiter.join();
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));

    std::thread second([&] { result = WaitNamedPipeW(kPipe, NMPWAIT_WAIT_FOREVER); });
    ASSERT_TRUE(TestClock::waitForWaiters(1));
    // A new instance is a free one, which ends the endless wait with TRUE; b fits because the
    // limit is two.
    HANDLE b = server();
    second.join();
    EXPECT_EQ(result, TRUE);
    for (HANDLE h : {c1, a, b}) CloseHandle(h);
}

TEST_F(PipeTest, DuplicatedClientHandleKeepsThePipeOpenUntilTheLastClose) {
    HANDLE s = server();
    HANDLE c = client();
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), c, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    CloseHandle(c);
    ASSERT_TRUE(write(copy, "still here"));
    EXPECT_EQ(read(s).bytes, "still here");
    CloseHandle(copy);
    // Only the last close of a client handle ends the pipe for the server.
    EXPECT_EQ(read(s).error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(s);
}

TEST_F(PipeTest, FlushWaitsUntilTheServerHasReadEverything) {
    HANDLE s = server();
    HANDLE c = client();
    ASSERT_TRUE(write(c, "one"));
    ASSERT_TRUE(write(c, "two"));
    std::atomic<bool> flushed{false};
    // FlushFileBuffers on the client blocks while either message is unread, so after 20 ms with no
    // reads flushed must still be false.
    std::thread flusher([&] {
        EXPECT_TRUE(FlushFileBuffers(c));
        flushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(flushed);
    EXPECT_EQ(read(s).bytes, "one");
    EXPECT_EQ(read(s).bytes, "two");
    flusher.join();
    EXPECT_TRUE(flushed);
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(PipeTest, InstancesOfAProcessThatDiedAreGone) {
    // The child creates two instances, the most the limit allows, and leaves through _exit without
    // closing them or running gtest's cleanup.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Serves two instances and dies without closing anything.
        _exit(server() != INVALID_HANDLE_VALUE && server() != INVALID_HANDLE_VALUE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The dead child's instances are gone: the name is not found, and two new instances fit the
    // limit of two.
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE a = server();
    HANDLE b = server();
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    HANDLE c = client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(write(c, "new owner"));
    EXPECT_EQ(read(a).bytes, "new owner");
    for (HANDLE h : {c, a, b}) CloseHandle(h);
}

// The service's side in a process of its own: writes its lines and reads the answer. Exit 0
// when all went as expected, else the step that failed.
int clientProcess() {
    // Opened with plain flags, so the end starts in byte read mode and switches to message mode
    // before writing.
    HANDLE c =
        CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c == INVALID_HANDLE_VALUE) return 1;
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(c, &mode, nullptr, nullptr)) return 2;
    // The exit code names the step that failed: 1 the open, 2 the mode change, 3 a write, 4 the
    // read, 5 a wrong answer, 6 the close.
    for (const std::string line : {"Connected to recorder", "Starting record", "SETUPOK"}) {
        DWORD written = 0;
        if (!WriteFile(c, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
            return 3;
        }
    }
    char answer[64] = {};
    DWORD got = 0;
    if (!ReadFile(c, answer, sizeof answer, &got, nullptr)) return 4;
    if (std::string(answer, got) != "thanks") return 5;
    return CloseHandle(c) ? 0 : 6;
}

TEST_F(PipeTest, AcrossProcesses) {
    HANDLE s = server(PIPE_ACCESS_DUPLEX);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit keeps the child from running the rest of gtest and the exit handlers; its status is
    // clientProcess's step number.
    if (child == 0) _exit(clientProcess());
    const BOOL connected = ConnectNamedPipe(s, nullptr);
    EXPECT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
    for (const std::string line : {"Connected to recorder", "Starting record", "SETUPOK"}) {
        EXPECT_EQ(read(s).bytes, line);
    }
    EXPECT_TRUE(write(s, "thanks"));
    // The child closes its end after reading the answer, so this read ends with ERROR_BROKEN_PIPE.
    const Read end = read(s);
    EXPECT_EQ(end.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CloseHandle(s);
}

TEST_F(PipeTest, ProgramsStartedMeanwhileHoldNoEndOfThePipe) {
    // The service starts its helper while it holds the pipe, and so may the wizard start a
    // program while it serves it: closing an end must still end it, though the program runs on.
    HANDLE s = server();
    HANDLE c = client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    // The parent reads the end of this pipe once the program has replaced the forked copy.
    int started[2];
    // With O_CLOEXEC, exec closes the child's copy of the write end.
    ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        execl("/bin/sleep", "sleep", "30", nullptr);
        _exit(127);
    }
    // With the parent's own write end closed, the read below returns 0 (end of file) only once no
    // write end is left: after the child has exec'd sleep, or has exited because execl failed.
    close(started[1]);
    char byte;
    ASSERT_EQ(::read(started[0], &byte, 1), 0);
    close(started[0]);
    ASSERT_TRUE(write(c, "SETUPOK"));
    CloseHandle(c);
    EXPECT_EQ(read(s).bytes, "SETUPOK");
    // The broken pipe here, and the name not found below, show that the running program keeps
    // neither end of the pipe open.
    EXPECT_EQ(read(s).error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(s);
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // waitpid with WNOHANG returns 0 while the child has not exited.
    EXPECT_EQ(waitpid(program, nullptr, WNOHANG), 0);  // still running
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
}

TEST_F(PipeTest, FirstInstanceFlagRefusesAPipeThatAlreadyExists) {
    HANDLE first = server(kInbound | FILE_FLAG_FIRST_PIPE_INSTANCE);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The name already has an instance, so the flag makes creation fail with ERROR_ACCESS_DENIED.
    EXPECT_EQ(server(kInbound | FILE_FLAG_FIRST_PIPE_INSTANCE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Without the flag a second instance is an ordinary one.
    HANDLE second = server();
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(first);
    // second still exists, so the name still has an instance and the flag refuses again; only
    // after second closes does it succeed.
    EXPECT_EQ(server(kInbound | FILE_FLAG_FIRST_PIPE_INSTANCE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(second);
    HANDLE again = server(kInbound | FILE_FLAG_FIRST_PIPE_INSTANCE);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(PipeTest, ClientProcessIdIsTheProcessThatOpenedTheClientEnd) {
    HANDLE s = server();
    ULONG id = 0;
    // The call fails while no client has opened the instance.
    EXPECT_FALSE(GetNamedPipeClientProcessId(s, &id));  // no client yet
    HANDLE c = client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetNamedPipeClientProcessId(s, &id));
    EXPECT_EQ(id, GetCurrentProcessId());
    EXPECT_FALSE(GetNamedPipeClientProcessId(c, &id));  // a client end has no client
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(c);
    CloseHandle(s);

    // A client in a process of its own, which waits until the parent has looked.
    HANDLE t = server();
    // The child waits on this pipe for end of file, which comes only when the parent closes
    // release[1]; until then it keeps its client end open for the parent to look at.
    int release[2];
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Closing the child's copy of the write end leaves the parent's close as the one that ends
        // the read.
        close(release[1]);
        HANDLE own = client();
        char byte;
        // released is true only on end of file, not on a byte or an error.
        const bool released = ::read(release[0], &byte, 1) == 0;
        _exit(own != INVALID_HANDLE_VALUE && released ? 0 : 1);
    }
    close(release[0]);
    const BOOL connected = ConnectNamedPipe(t, nullptr);
    EXPECT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
    // Checked before release[1] is closed, while the child still holds its client end.
    ASSERT_TRUE(GetNamedPipeClientProcessId(t, &id));
    EXPECT_EQ(id, static_cast<ULONG>(child));
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CloseHandle(t);
}

// Cancels the blocking call of the thread behind handle, retrying until it has begun.
void cancelWhenBlocked(HANDLE thread) {
    // CancelSynchronousIo fails with ERROR_NOT_FOUND while the thread has not yet entered a
    // blocking call; that failure is retried, and any other error stops the test.
    while (!CancelSynchronousIo(thread)) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
        std::this_thread::yield();
    }
}

TEST_F(PipeTest, CancelSynchronousIoEndsABlockedConnectAndRead) {
    HANDLE s = server();
    std::atomic<DWORD> threadId{0};
    DWORD connectError = 0;
    std::thread waiter([&] {
        threadId = GetCurrentThreadId();
        if (!ConnectNamedPipe(s, nullptr)) connectError = GetLastError();
    });
    while (threadId == 0) std::this_thread::yield();
    // THREAD_TERMINATE is the right CancelSynchronousIo checks for;
    // ThreadHandlesAreCheckedForRightsAndExistence shows that a handle without it is refused.
    HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, threadId);
    ASSERT_NE(thread, nullptr);
    cancelWhenBlocked(thread);
    waiter.join();
    // The cancelled connect fails with ERROR_OPERATION_ABORTED.
    EXPECT_EQ(connectError, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    CloseHandle(thread);

    // The instance still listens: a client connects, and a read waiting for it is cancelled.
    HANDLE c = client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    // Reset so that the loop below waits for the reader thread's own id.
    threadId = 0;
    Read result{};
    std::thread reader([&] {
        threadId = GetCurrentThreadId();
        result = read(s);
    });
    while (threadId == 0) std::this_thread::yield();
    thread = OpenThread(THREAD_TERMINATE, FALSE, threadId);
    ASSERT_NE(thread, nullptr);
    cancelWhenBlocked(thread);
    reader.join();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // Nothing was lost: the next message still arrives whole.
    ASSERT_TRUE(write(c, "after the cancel"));
    EXPECT_EQ(read(s).bytes, "after the cancel");
    // A thread in no call: nothing to cancel.
    EXPECT_FALSE(CancelSynchronousIo(thread));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    CloseHandle(thread);
    for (HANDLE h : {c, s}) CloseHandle(h);
}

TEST_F(PipeTest, ThreadHandlesAreCheckedForRightsAndExistence) {
    HANDLE weak = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    ASSERT_NE(weak, nullptr);
    // SYNCHRONIZE alone lacks the right to cancel, so the call is denied.
    EXPECT_FALSE(CancelSynchronousIo(weak));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(weak);
    // Thread id 0 names no thread and is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(OpenThread(THREAD_TERMINATE, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CancelSynchronousIo(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
