/*
 * Tests for ConfigurationFile reading and writing the service's settings under the HKLM key
 * Software\Corvisan\orbexd, each case in a temporary platform root with its own log file.
 * FileLog's report hook gathers error reports into g_reports, while logText and logCount read the
 * log back to check messages and that the stored password never appears. The cases cover initial
 * defaults and the split of load into channel and quality settings. They also cover the order
 * those values are read in, the clamps and masks applied, and failures on missing or mistyped
 * values. The last cases cover save, which writes values back, including to the helper's key, and
 * ChannelConfiguration::set refusing unknown modes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "../platform/TempPlatformRoot.h"
#include "Control/ConfigurationFile.h"
#include "WinApi/win_registry.h"
#include "logging/FileLog.h"

namespace {

namespace fs = std::filesystem;
using corvisan::RegistryKey;
using corvisan::RegistryValueIO;

// Global because the hook is a plain function; SetUp clears it so each case sees only its own
// reports.
std::vector<std::string> g_reports;
// Each report is the tag, a space, then the message, for example "ConfigurationFile[142] Error
// reading quality information from registry".
void recordReport(const std::string& tag, const std::string& message) {
    g_reports.push_back(tag + " " + message);
}

// Each case has its own registry and log; error reports are collected.
class ConfigurationFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root.path() / "log");
        // The path carries no extension; the file read back by logText is this path with ".log"
        // added.
        FileLog::setPath((m_root.path() / "log" / "Orbexd").wstring());
        g_reports.clear();
        FileLog::setReportHook(recordReport);
    }
    // The hook is cleared so that later suites do not push reports into this suite's vector.
    void TearDown() override { FileLog::setReportHook(nullptr); }

    RegistryKey key(const std::wstring& path = L"Software\\Corvisan\\orbexd") {
        return RegistryKey(HKEY_LOCAL_MACHINE, path);
    }
    void setDword(const wchar_t* name, DWORD number) { key().value(name).setDword(number); }
    void setString(const wchar_t* name, const std::string& text) {
        key().value(name).setString(text);
    }
    // The stored DWORD, or -1 when missing or of another type.
    std::int64_t storedDword(const wchar_t* name,
                             const std::wstring& path = L"Software\\Corvisan\\orbexd") {
        RegistryKey k = key(path);
        RegistryValueIO value = k.value(name);
        return value.queryDword() ? std::int64_t{value.number()} : -1;
    }
    std::string logText() const {
        std::ifstream in(m_root.path() / "log" / "Orbexd.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::size_t logCount(const std::string& needle) const {
        const std::string text = logText();
        std::size_t count = 0;
        // The next search starts one character after the last match, so overlapping matches are
        // each counted.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    }
    // These two values are the ones whose absence makes loadChannelSettings throw, so most cases
    // store them first.
    void setLimits() {
        setDword(L"MaxCallDuration", 600);
        setDword(L"InactivityTimeout", 45);
    }

    orbex::platform::test::TempPlatformRoot m_root;
    ConfigurationFile m_config;
};

// Defaults before any load. The third encoding, -25, is the quality value that BacklogRateControl
// steps.
TEST_F(ConfigurationFileTest, InitialValues) {
    EXPECT_EQ(m_config.m_channel.m_detectType, 4u);
    EXPECT_EQ(m_config.m_channel.m_inactivityTimeout, 90u);
    EXPECT_EQ(m_config.m_channel.m_maxCallDuration, 300u);
    EXPECT_EQ(m_config.m_channel.m_maxBlocksInMemory, 100000u);
    EXPECT_TRUE(m_config.m_channel.m_useRecorderTime);
    EXPECT_EQ(m_config.m_channel.m_id, "aaaa");
    EXPECT_EQ(m_config.m_channel.m_host, "127.0.0.1");
    EXPECT_EQ(m_config.m_channel.m_username, "");
    EXPECT_EQ(m_config.m_channel.m_password, "");
    EXPECT_FALSE(m_config.m_channel.m_mirageSwitcher);
    EXPECT_EQ(m_config.m_bitsPerPixel, 16);
    EXPECT_EQ(m_config.m_framesPerSecond, 10);
    EXPECT_EQ(m_config.m_secondsPerKeyFrame, 5);
    EXPECT_EQ(m_config.m_removeWallpaper, 0);
    EXPECT_EQ(m_config.m_encodings, (std::vector<std::int32_t>{7, -247, -25, -223}));
    EXPECT_EQ(m_config.m_bandwidthLimit, 500);
}

TEST_F(ConfigurationFileTest, OnlyTheLimitsStoredGivesDefaultsAndWritesTheFlags) {
    setLimits();
    EXPECT_FALSE(m_config.load());
    const ChannelConfiguration& channel = m_config.m_channel;
    EXPECT_EQ(channel.m_host, "");
    EXPECT_EQ(channel.m_username, "");
    EXPECT_EQ(channel.m_password, "");
    EXPECT_EQ(channel.m_id, "");
    EXPECT_EQ(channel.m_maxCallDuration, 600u);
    EXPECT_EQ(channel.m_inactivityTimeout, 45u);
    EXPECT_FALSE(channel.m_useRecorderTime);
    EXPECT_FALSE(channel.m_mirageSwitcher);
    EXPECT_EQ(storedDword(L"UseRecorderTime"), 0);
    EXPECT_EQ(storedDword(L"mirageSwitcher"), 0);
    EXPECT_EQ(channel.m_maxBlocksInMemory, 100000u);
    EXPECT_EQ(storedDword(L"MaxBlocksInMemory"), -1);  // not written back
    EXPECT_EQ(m_config.m_bitsPerPixel, 16);
    EXPECT_EQ(m_config.m_framesPerSecond, 10);
    EXPECT_EQ(m_config.m_secondsPerKeyFrame, 5);
    EXPECT_EQ(m_config.m_removeWallpaper, 0);
    EXPECT_EQ(m_config.m_bandwidthLimit, 500);
    EXPECT_EQ(logCount("Error reading quality information from registry"), 1u);
    // Exactly one error-level record is written, the quality failure; the channel part loaded
    // without error.
    EXPECT_EQ(logCount(" error ["), 1u);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0],
              "ConfigurationFile[142] Error reading quality information from registry");
    EXPECT_EQ(logCount("] ConfigurationFile[142] Error reading quality information"), 1u);
}

// Stored values 0 and 9 are raised to 10, and each logs a clipping line. 10 and 11 load as stored,
// so exactly two clipping lines appear.
TEST_F(ConfigurationFileTest, MaxCallDurationBelowTenIsHeldAtTen) {
    setLimits();
    for (const std::uint32_t stored : {0u, 9u, 10u, 11u}) {
        setDword(L"MaxCallDuration", stored);
        // The same object is loaded again for each stored value; nothing from the previous load
        // blocks the next.
        EXPECT_TRUE(m_config.loadChannelSettings());
        EXPECT_EQ(m_config.m_channel.m_maxCallDuration, std::max(stored, 10u)) << stored;
    }
    EXPECT_EQ(logCount("] Requested max call duration 0 is smaller than the minimum 10, clipping "
                       "to minimum\r\n"),
              1u);
    EXPECT_EQ(logCount("clipping to minimum"), 2u);
}

TEST_F(ConfigurationFileTest, FullLoad) {
    setString(L"Host", "10.1.2.3");
    setString(L"Username", "rec");
    setString(L"Password", "S3cr3tStoredText");
    setString(L"id", "CLAIM");
    setLimits();
    setDword(L"mirageSwitcher", 2);
    setDword(L"UseRecorderTime", 1);
    setDword(L"MaxBlocksInMemory", 5000);
    // 65552 is 0x10010, whose low 16 bits are 0x0010, or 16.
    setDword(L"BitsPerPixel", 65552);  // only the low 16 bits count
    setDword(L"FramesPerSecond", 4);
    setDword(L"SecondsPerKeyFrame", 9);
    setDword(L"RemoveWallpaper", 1);
    // The same 16-bit mask turns 0x12345 into 0x2345.
    setDword(L"BandwidthLimit", 0x12345);
    // Stored here only to show that load ignores it: the mode keeps its initial 4.
    setDword(L"DetectType", 3);

    EXPECT_TRUE(m_config.load());
    const ChannelConfiguration& channel = m_config.m_channel;
    EXPECT_EQ(channel.m_host, "10.1.2.3");
    EXPECT_EQ(channel.m_username, "rec");
    EXPECT_EQ(channel.m_password, "S3cr3tStoredText");
    EXPECT_EQ(channel.m_id, "CLAIM");
    EXPECT_TRUE(channel.m_mirageSwitcher);
    EXPECT_TRUE(channel.m_useRecorderTime);
    EXPECT_EQ(storedDword(L"mirageSwitcher"), 2);  // a present flag is not rewritten
    EXPECT_EQ(channel.m_maxBlocksInMemory, 5000u);
    EXPECT_EQ(channel.m_detectType, 4u);  // the mode is never loaded
    EXPECT_EQ(m_config.m_bitsPerPixel, 16);
    EXPECT_EQ(m_config.m_framesPerSecond, 4);
    EXPECT_EQ(m_config.m_secondsPerKeyFrame, 9);
    EXPECT_EQ(m_config.m_removeWallpaper, 1);
    EXPECT_EQ(m_config.m_bandwidthLimit, 0x2345);
    EXPECT_TRUE(g_reports.empty());
    // The password is loaded, yet no part of it reaches the log.
    EXPECT_EQ(logText().find("S3cr3t"), std::string::npos);
}

// The read order is Host, then InactivityTimeout, then MaxCallDuration, and mirageSwitcher later
// still. When InactivityTimeout is missing, the throw comes before MaxCallDuration is read, so a
// stored 600 still leaves 300. When only MaxCallDuration is missing, 45 has already been read.
TEST_F(ConfigurationFileTest, MissingLimitFailsTheChannelLoad) {
    const struct {
        bool inactivity;
        bool maxCall;
        std::uint32_t expectedInactivity;
        std::uint32_t expectedMaxCall;
    } cases[] = {
        {false, false, 90, 300},
        {false, true, 90, 300},
        {true, false, 45, 300},
    };
    for (const auto& c : cases) {
        // A fresh object per case. The registry values are removed because the registry persists
        // between iterations.
        ConfigurationFile config;
        key().value(L"InactivityTimeout").remove();
        key().value(L"MaxCallDuration").remove();
        setString(L"Host", "10.9.9.9");
        setDword(L"mirageSwitcher", 1);
        if (c.inactivity) setDword(L"InactivityTimeout", 45);
        if (c.maxCall) setDword(L"MaxCallDuration", 600);
        EXPECT_THROW(config.loadChannelSettings(), RegistryValueIO::FailedToReadRegValueError);
        EXPECT_EQ(config.m_channel.m_host, "10.9.9.9");  // read before the failure
        EXPECT_EQ(config.m_channel.m_inactivityTimeout, c.expectedInactivity);
        EXPECT_EQ(config.m_channel.m_maxCallDuration, c.expectedMaxCall);
        EXPECT_FALSE(config.m_channel.m_mirageSwitcher);  // not reached
    }
}

// load catches the channel failure, logs and reports it once, and returns false without reading
// the quality settings. The stored BitsPerPixel of 24 is never applied.
TEST_F(ConfigurationFileTest, FailedChannelLoadIsLoggedReportedAndSkipsQuality) {
    setDword(L"MaxCallDuration", 600);
    setDword(L"BitsPerPixel", 24);
    EXPECT_FALSE(m_config.load());
    EXPECT_EQ(m_config.m_channel.m_inactivityTimeout, 90u);
    EXPECT_EQ(m_config.m_bitsPerPixel, 16);  // quality not loaded
    EXPECT_EQ(logCount("Error reading channel information from registry"), 1u);
    EXPECT_EQ(logCount("quality"), 0u);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("Error reading channel information from registry"),
              std::string::npos);
}

// A limit stored as text throws as a missing one does. The value already read, InactivityTimeout
// 45, is kept, and save then writes the in-memory 300 as a DWORD over the text.
TEST_F(ConfigurationFileTest, TextLimitFailsLikeAMissingOneAndSaveReplacesIt) {
    setString(L"MaxCallDuration", "600");
    setDword(L"InactivityTimeout", 45);
    EXPECT_THROW(m_config.loadChannelSettings(), RegistryValueIO::FailedToReadRegValueError);
    EXPECT_EQ(m_config.m_channel.m_inactivityTimeout, 45u);
    EXPECT_EQ(m_config.m_channel.m_maxCallDuration, 300u);
    m_config.save();
    EXPECT_EQ(storedDword(L"MaxCallDuration"), 300);
}

// A flag stored as text loads as false and is rewritten as DWORD 0. MaxBlocksInMemory stored as
// text keeps its default and, as elsewhere, is not written.
TEST_F(ConfigurationFileTest, WrongTypeFlagLoadsFalseAndIsReplaced) {
    setLimits();
    setString(L"UseRecorderTime", "1");
    setString(L"MaxBlocksInMemory", "5000");
    EXPECT_TRUE(m_config.loadChannelSettings());
    EXPECT_FALSE(m_config.m_channel.m_useRecorderTime);
    EXPECT_EQ(storedDword(L"UseRecorderTime"), 0);
    EXPECT_EQ(m_config.m_channel.m_maxBlocksInMemory, 100000u);
}

// Quality values are read in the order BitsPerPixel, FramesPerSecond, SecondsPerKeyFrame,
// RemoveWallpaper, BandwidthLimit. With SecondsPerKeyFrame missing, the first two are applied and
// the last two are not read, even though they are stored. Once it is present, the whole set loads.
TEST_F(ConfigurationFileTest, QualityLoadStopsAtTheFirstMissingValue) {
    m_config.m_removeWallpaper = 7;  // held from before: kept
    setDword(L"BitsPerPixel", 8);
    setDword(L"FramesPerSecond", 2);
    setDword(L"RemoveWallpaper", 1);
    setDword(L"BandwidthLimit", 50);
    EXPECT_FALSE(m_config.loadQualitySettings());
    EXPECT_EQ(m_config.m_bitsPerPixel, 8);
    EXPECT_EQ(m_config.m_framesPerSecond, 2);
    EXPECT_EQ(m_config.m_secondsPerKeyFrame, 5);
    EXPECT_EQ(m_config.m_removeWallpaper, 7);
    EXPECT_EQ(m_config.m_bandwidthLimit, 500);
    EXPECT_EQ(g_reports.size(), 1u);
    setDword(L"SecondsPerKeyFrame", 3);
    EXPECT_TRUE(m_config.loadQualitySettings());
    EXPECT_EQ(m_config.m_removeWallpaper, 1);
    EXPECT_EQ(m_config.m_bandwidthLimit, 50);
}

// save overwrites a value of another type, writes every setting as a DWORD except
// MaxBlocksInMemory, and leaves Password alone. It also copies RemoveWallpaper into the helper's
// Default key.
TEST_F(ConfigurationFileTest, SaveWritesEveryValueAndTheHelperWallpaper) {
    setString(L"BitsPerPixel", "32");  // another type is overwritten
    setString(L"Password", "kept");
    m_config.m_channel.m_detectType = 11;
    m_config.m_channel.m_maxCallDuration = 1200;
    m_config.m_channel.m_inactivityTimeout = 60;
    m_config.m_channel.m_useRecorderTime = true;
    m_config.m_channel.m_mirageSwitcher = false;
    m_config.m_channel.m_maxBlocksInMemory = 7;
    m_config.m_bitsPerPixel = 8;
    m_config.m_framesPerSecond = 15;
    m_config.m_secondsPerKeyFrame = 2;
    m_config.m_removeWallpaper = 1;
    m_config.m_bandwidthLimit = 900;
    m_config.save();
    const struct {
        const wchar_t* name;
        std::int64_t number;
    } expected[] = {
        {L"DetectType", 11},      {L"MaxCallDuration", 1200}, {L"InactivityTimeout", 60},
        {L"UseRecorderTime", 1},  {L"mirageSwitcher", 0},     {L"BitsPerPixel", 8},
        {L"FramesPerSecond", 15}, {L"SecondsPerKeyFrame", 2}, {L"RemoveWallpaper", 1},
        {L"BandwidthLimit", 900}, {L"MaxBlocksInMemory", -1},
    };
    for (const auto& e : expected) EXPECT_EQ(storedDword(e.name), e.number) << e.name;
    EXPECT_EQ(storedDword(L"RemoveWallpaper", L"Software\\Corvisan\\orbexh\\Default"), 1);
    EXPECT_EQ(key().value(L"Password").getString(), "kept");
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(ConfigurationFileTest, SaveThenLoadRoundTrips) {
    setLimits();
    // This load returns false because no quality values are stored, but the channel part is
    // loaded. The save below writes the full set, so the reloaded load succeeds.
    m_config.load();
    // The arguments are mode, maximum call duration, inactivity timeout and the recorder-time
    // flag, in that order, as the refusal test below shows.
    m_config.m_channel.set(10, 240, 30, 1);
    m_config.m_framesPerSecond = 5;
    m_config.save();
    ConfigurationFile reloaded;
    EXPECT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.m_channel.m_maxCallDuration, 240u);
    EXPECT_EQ(reloaded.m_channel.m_inactivityTimeout, 30u);
    EXPECT_TRUE(reloaded.m_channel.m_useRecorderTime);
    EXPECT_EQ(reloaded.m_framesPerSecond, 5);
    // DetectType is written by save but never read by load, so it is checked in the registry
    // rather than on the reloaded object.
    EXPECT_EQ(storedDword(L"DetectType"), 10);
}

// set refuses a mode outside 3, 4, 10 and 11 but still applies the other three values. Each
// refusal is logged as an error with the tag ChannelConfiguration[41] and reported: one here and
// six in the loop below make seven reports.
TEST_F(ConfigurationFileTest, SetKeepsTheModeWhenRefused) {
    ChannelConfiguration& channel = m_config.m_channel;
    channel.set(7, 120, 30, 1);
    EXPECT_EQ(channel.m_detectType, 4u);
    EXPECT_EQ(channel.m_maxCallDuration, 120u);
    EXPECT_EQ(channel.m_inactivityTimeout, 30u);
    EXPECT_TRUE(channel.m_useRecorderTime);
    EXPECT_EQ(logCount(" error ["), 1u);
    EXPECT_EQ(logCount("] ChannelConfiguration[41] Refusing"), 1u);
    EXPECT_EQ(logCount("] Refusing to save invalid detect type 7\r\n"), 1u);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].rfind("ChannelConfiguration[41] ", 0), 0u);
    EXPECT_NE(g_reports[0].find("] Refusing to save invalid detect type 7"), std::string::npos);

    for (std::uint32_t mode : {3u, 4u, 10u, 11u}) {
        channel.set(mode, 1, 2, 0);
        EXPECT_EQ(channel.m_detectType, mode);
        EXPECT_FALSE(channel.m_useRecorderTime);
    }
    for (std::uint32_t mode : {0u, 1u, 2u, 5u, 12u, 0xFFFFFFFFu}) channel.set(mode, 1, 2, 0);
    EXPECT_EQ(channel.m_detectType, 11u);
    EXPECT_EQ(g_reports.size(), 7u);
}

// A frame rate of 0 gives a divisor of 1; any other rate is used as it is.
TEST_F(ConfigurationFileTest, FrameRateDivisorIsNeverZero) {
    m_config.m_framesPerSecond = 0;
    EXPECT_EQ(m_config.frameRateDivisor(), 1);
    m_config.m_framesPerSecond = 25;
    EXPECT_EQ(m_config.frameRateDivisor(), 25);
}

}  // namespace
