/*
 * Tests several library helpers: version comparison, INI parsing and its last-error texts, syslog
 * datagram formatting, reading the syslog host file, and LogFacility sending over UDP. The
 * Diagnostics fixture collects LibraryOutput lines in a vector so a test can check the latest one.
 * The INI tests capture stdout and stderr, because the parser reports skipped lines on stderr. The
 * syslog tests start Winsock and place a syslog.host file in a per-test temporary folder next to
 * the program path they pass in.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/LibraryOutput.h"
#include "common/LogFacility.h"
#include "common/Syslog.h"
#include "common/VersionCheck.h"
#include "platform/win32.h"

namespace {

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures this, so TearDown resets the sink before lines goes away.
        kw::LibraryOutput::setDiagnosticSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override { kw::LibraryOutput::setDiagnosticSink({}); }
    std::vector<std::string> lines;
};

using VersionCheckTest = Diagnostics;

TEST_F(VersionCheckTest, Outcomes) {
    // checkVersion returns 1 when major.minor match and the build is equal or lower, 2 when the
    // build is higher, and -1 on a major.minor mismatch or an unparsable version. With strict mode
    // off, even "9" gives 2.
    kw::VersionCheck check;
    check.setVersion("2.8.0.2381");
    EXPECT_EQ(check.checkVersion("2.8.0.2381"), 1);
    EXPECT_EQ(check.checkVersion("2.8.0.2400"), 2);
    EXPECT_EQ(check.checkVersion("2.8.0.2000"), 1);
    EXPECT_EQ(check.checkVersion("2.9.0.2381"), -1);
    EXPECT_EQ(lines.back(), "major.minor mis-match");
    EXPECT_EQ(check.checkVersion("2"), -1);
    EXPECT_EQ(lines.back(), "client or server version is a bad format. client=2 server=2.8.0.2381");
    check.setStrict(false);
    EXPECT_EQ(check.checkVersion("2.8.0.2381"), 1);
    EXPECT_EQ(check.checkVersion("9"), 2);
    // Versions longer than 31 characters are cut to 31.
    check.setVersion(std::string(40, '1'));
    EXPECT_EQ(check.version().size(), 31u);
}

TEST_F(VersionCheckTest, Parse) {
    kw::ParsedVersion v;
    // The first three dot-separated numbers become major, minor and revision; the rest, leading
    // dot included, is kept as trail.
    ASSERT_TRUE(kw::VersionCheck::parseVersion("2.8.0.2381", v));
    EXPECT_EQ(v.major, 2);
    EXPECT_EQ(v.minor, 8);
    EXPECT_EQ(v.revision, 0);
    EXPECT_EQ(v.trail, ".2381");
    // A single number fails and prints a diagnostic, but two numbers are enough.
    EXPECT_FALSE(kw::VersionCheck::parseVersion("7", v));
    EXPECT_EQ(lines.back(), "no major,minor version");
    ASSERT_TRUE(kw::VersionCheck::parseVersion("3.1", v));
    EXPECT_EQ(v.minor, 1);
}

TEST(IniFile, ChannelSettingsAreCompletedFromDefaults) {
    std::istringstream in(
        "# settings\n"
        "[Channels]\n"
        "Channel3 = BPP=16 FPS=5\n"
        "broken line\n"
        "[Defaults]\n"
        "# inside a group\n"
        "bpp = 8\n"
        "spk =  5 \t\n");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    kw::IniFile ini(in, nullptr, '=');
    // Stdout is captured only to keep it quiet, and is discarded.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not parse line 4, ignoring.\n");
    const auto s = ini.channelSettings(3);
    EXPECT_EQ(s, (kw::IniFile::Settings{{"BPP", "16"}, {"FPS", "5"}, {"SPK", " 5"}}));
    EXPECT_TRUE(ini.lastError().empty());
    EXPECT_TRUE(ini.channelSettings(4).empty());
    EXPECT_EQ(ini.lastError(), "Unable to locate string.  The entry: Channel4 does not exist.");
    // Section and option lookups ignore case.
    EXPECT_EQ(ini.getValue("defaults", "BPP"), "8");
    EXPECT_TRUE(ini.getSection("Nope").empty());
    EXPECT_EQ(ini.lastError(), "The section: Nope is not found.");
    EXPECT_EQ(ini.getValue("Defaults", "fps"), "");
    EXPECT_EQ(ini.lastError(), "The name: fps is not found in section: Defaults");
    std::ostringstream dump;
    ini.parser().dump(dump);
    // The dump shows upper-cased group names and lower-cased option names, with comments dropped.
    EXPECT_EQ(dump.str(),
              "[CHANNELS]\n  channel3: BPP=16 FPS=5\n[DEFAULTS]\n  bpp: 8\n  spk:  5\n");
}

TEST(IniFile, KnownGroupsAndOptions) {
    std::istringstream in("[A]\nx=1\ny=2\n[B]\nz=3\n");
    // Only group A with option x is known; any other option or group is reported on stderr and
    // left out.
    const kw::IniParser::Known known{{"A", {"x"}}};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    kw::IniFile ini(in, &known, '=');
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Option name 'y' in line 3 (in group 'A' ) unknown, ignoring.\n"
              "Unknown group name 'B' in line 4, ignoring.\n");
    EXPECT_EQ(ini.getValue("A", "x"), "1");
    EXPECT_EQ(ini.getValue("A", "y"), "");
}

TEST(IniFile, RangesAndFlags) {
    std::istringstream in("");
    kw::IniFile ini(in, nullptr, '=');
    std::vector<int> numbers;
    // Ranges are inclusive and spaces around commas are allowed.
    ASSERT_TRUE(ini.parseRangeList("1, 3-5,9", numbers));
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 4, 5, 9}));
    EXPECT_FALSE(ini.parseRangeList("1;2", numbers));
    // The position points at the ';' that stops the parse.
    EXPECT_EQ(ini.lastError(), "Could not parse expression: 1;2 Error found at position: 1");
    std::array<bool, 256> flags{};
    // parseFlags sets the entries at the listed indexes of a 256-entry array.
    ASSERT_TRUE(ini.parseFlags("0-2,255", flags));
    EXPECT_TRUE(flags[0] && flags[2] && flags[255]);
    EXPECT_FALSE(flags[3]);
    kw::IniFile::Settings kv;
    EXPECT_FALSE(ini.parseKeyValues("a=1 b", " ", "=", kv));
    EXPECT_EQ(ini.lastError(), "Could not parse expression: a=1 b No inner delimiter found in: b");
    // A trailing delimiter leaves an empty last piece.
    EXPECT_EQ(kw::IniFile::split("a::b::", "::"), (std::vector<std::string>{"a", "b", ""}));
}

TEST(Syslog, DatagramFormat) {
    // The month number becomes a three-letter name, the day is padded to width 2, and the message
    // stops at its first newline.
    EXPECT_EQ(kw::syslog::formatDatagram(15, 3, 5, 9, 7, 3, "HOST", "app", "hello\nworld", 1024),
              "<15>Mar  5 09:07:03 HOST app: hello");
    EXPECT_EQ(kw::syslog::formatDatagram(14, 13, 25, 0, 0, 0, "H", "", "x", 1024),
              "<14>??? 25 00:00:00 H : x");
    // The result is exactly 22 characters, so it ends after the host, before the tag and text.
    EXPECT_EQ(kw::syslog::formatDatagram(14, 1, 1, 0, 0, 0, "H", "", "abc\rdef", 22),
              "<14>Jan  1 00:00:00 H ");  // cut to the limit
}

// Reading the host resolves it, which needs Winsock started.
class SyslogHost : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA winsock{};
        // The folder name carries the test name, so each test has its own folder and syslog.host
        // file.
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
        folder = std::filesystem::temp_directory_path() /
                 ("kw-syslog-" +
                  std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(folder);
        program = (folder / "orbexd").string();
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        WSACleanup();
    }
    void writeHost(const std::string& line) {
        std::ofstream(folder / "syslog.host") << line << "\n";
    }
    std::filesystem::path folder;
    std::string program;
};

TEST_F(SyslogHost, ReadsHostAndPort) {
    // The test writes syslog.host next to program and expects readSyslogHost to read it from
    // there.
    writeHost("127.0.0.44:1514");
    kw::syslog::readSyslogHost(program);
    EXPECT_EQ(kw::syslog::serverText(), "127.0.0.44:1514");
    writeHost("127.0.0.44");
    kw::syslog::readSyslogHost(program);
    EXPECT_EQ(kw::syslog::serverText(), "127.0.0.44:514");
    writeHost("no-such-host.invalid:1514");
    kw::syslog::readSyslogHost(program);
    EXPECT_EQ(kw::syslog::serverText(), "127.0.0.1:514");
    // The port is parsed as hex here: 0x5EA is 1514.
    writeHost("127.0.0.44:0x5EA");
    kw::syslog::readSyslogHost(program);
    EXPECT_EQ(kw::syslog::serverText(), "127.0.0.44:1514");
    std::filesystem::remove(folder / "syslog.host");
    kw::syslog::readSyslogHost(program);
    EXPECT_EQ(kw::syslog::serverText(), "127.0.0.1:514");
}

TEST_F(SyslogHost, LogFacilitySendsOneDatagramPerMessage) {
    SOCKET receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr("127.0.0.45");
    // The receiver binds to port 0 and getsockname returns the assigned port, which is then
    // written into the host file.
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    int length = sizeof(at);
    getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &length);
    writeHost("127.0.0.45:" + std::to_string(ntohs(at.sin_port)));

    kw::LogFacility::init(program);
    kw::LogFacility::setVerbose(false);
    // With verbose off, this verbose-level message is not sent, which the later check on "not
    // sent" confirms.
    kw::LogFacility::write(kw::LogFacility::kVerboseLevel, "not sent %d", 1);
    kw::LogFacility::setVerbose(true);
    kw::LogFacility::write(kw::LogFacility::kVerboseLevel, "verbose %d\nsecond line", 2);
    char buf[1100] = {};
    timeval tv{2, 0};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(receiver, &set);
    // Winsock ignores select's first argument; the two-second wait keeps a missing datagram from
    // hanging the test.
    ASSERT_EQ(select(0, &set, nullptr, nullptr, &tv), 1);
    const int n = recv(receiver, buf, sizeof(buf) - 1, 0);
    ASSERT_GT(n, 0);
    const std::string datagram(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(datagram.rfind("<15>", 0), 0u) << datagram;
    EXPECT_NE(datagram.find(" " + program + ": verbose 2"), std::string::npos) << datagram;
    EXPECT_EQ(datagram.find("second line"), std::string::npos);
    EXPECT_EQ(datagram.find("not sent"), std::string::npos);
    EXPECT_FALSE(kw::syslog::isOpen());  // closed again after each message
    closesocket(receiver);
}

}  // namespace
