// A whole setup run without the GUI: the wizard's record saves the configuration, the runner
// serves the setup pipe and starts the real orbexd through the platform's Service Control
// Manager, recorder-sim answers the claim on a loopback address of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SetupConfig.h"
#include "SetupRunner.h"
#include "WizardFixture.h"
#include "common/KWPwd.h"

namespace {

using corvisan::SetupConfig;
using corvisan::SetupRunner;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

class WizardEndToEndTest : public orbex::wizard::test::WizardFixture {
protected:
    void SetUp() override {
        WizardFixture::SetUp();
        fs::create_directories(m_install / "bin");
        fs::create_directories(m_install / "log");
        fs::copy_file(ORBEXD, m_install / "bin" / "orbexd");
        registerService(m_install / "bin" / "orbexd");
        m_runner->SetStatusPage(&m_page);
    }

    void TearDown() override {
        // The runner and the simulator go before the service and the root.
        m_runner.reset();
        WizardFixture::TearDown();
        m_sim.reset();
    }

    void startRecorder(const std::vector<std::string>& options) {
        std::vector<std::string> args = {
            RECORDER_SIM, "--address", m_address, "--folder", (m_root.path() / "sim").string(),
            "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        m_sim = std::make_unique<orbex::test::ChildProcess>(args);
        ASSERT_TRUE(m_sim->started());
        ASSERT_TRUE(orbex::test::eventually([&] {
            return orbex::test::contains(
                orbex::test::readText(m_root.path() / "sim" / "records.log"), "listening on");
        }));
    }

    // The wizard's program lies beside orbexd, so both share the install root.
    std::unique_ptr<SetupConfig> loadConfig() {
        return std::make_unique<SetupConfig>((m_install / "bin" / "ph_config").wstring());
    }

    // What the new-channel page collects.
    void fill(SetupConfig& config) {
        ASSERT_TRUE(config.SetHost(std::wstring(m_address.begin(), m_address.end())));
        ASSERT_TRUE(config.SetUsername(L"svc"));
        ASSERT_TRUE(config.SetPassword(L"typed secret"));
        ASSERT_TRUE(config.SetChannelName(L"Desk 7"));
        config.DetectType = 3;
        config.MaxCallDuration = 600;
        config.InactivityTimeout = 90;
    }

    // The apply step of the pages, then the wait for the final word.
    void apply() {
        m_runner->AppendLog("Applying Changes...");
        ASSERT_TRUE(m_runner->StartPipeServer());
        // The service is running or stopped here: the outcome comes before the call ends.
        auto started = std::make_shared<bool>(false);
        m_runner->StartOrRestartService([started](bool outcome) { *started = outcome; });
        ASSERT_TRUE(*started);
        ASSERT_TRUE(waitForResult(std::chrono::seconds(60))) << joined();
    }

    std::string joined() const {
        std::string text;
        for (const std::string& line : m_runner->LogLines()) text += "[" + line + "] ";
        return text;
    }

    std::string stored(const wchar_t* name) const {
        std::string text;
        SetupConfig reader((m_install / "bin" / "ph_config").wstring());
        reader.ReadRegString(name, text);
        return text;
    }

    // The log once the dialog's thread, which the test plays, has logged the service's lines.
    Lines logLines() {
        m_dialog.Drain();
        return m_runner->LogLines();
    }

    bool logEndsWith(const Lines& tail) {
        return orbex::test::eventually(
            [&] {
                const Lines lines = logLines();
                return lines.size() >= tail.size() &&
                       Lines(lines.end() - static_cast<long>(tail.size()), lines.end()) == tail;
            },
            std::chrono::seconds(10));
    }

    const fs::path m_install = m_root.path() / "install";
    const std::string m_address = orbex::test::ownLoopbackAddress(200);
    std::unique_ptr<SetupRunner> m_runner = std::make_unique<SetupRunner>(m_dialog);
    std::unique_ptr<orbex::test::ChildProcess> m_sim;
};

TEST_F(WizardEndToEndTest, NewChannelIsClaimedAndTheGrantedIdStored) {
    startRecorder({"--claim-id", "CH-4711"});
    auto config = loadConfig();
    fill(*config);
    config->Save();
    ASSERT_EQ(stored(L"id"), "CLAIM");
    apply();
    const Lines expected = {"Applying Changes...",
                            "Starting Service",
                            "Service is started",
                            "Connected to recorder",
                            "Claiming resources for [Desk 7]",
                            "Waiting on response from recorder...",
                            "Starting record",
                            "Setup is complete."};
    EXPECT_TRUE(orbex::test::eventually([&] { return logLines() == expected; })) << joined();
    EXPECT_EQ(m_page.results, (std::vector<int>{corvisan::SETUP_RESULT_OK}));
    EXPECT_EQ(stored(L"id"), "CH-4711");
    // The recorder was sent the stored (encoded) password, never the typed one.
    const std::string records = orbex::test::readText(m_root.path() / "sim" / "records.log");
    EXPECT_FALSE(orbex::test::contains(records, "typed secret"));
}

// The recorder's text holds line breaks and other control characters (C0, DEL, C1): the wizard's
// status log and the service's log each show it as one line, the controls as spaces.
TEST_F(WizardEndToEndTest, RefusedClaimFailsTheRun) {
    startRecorder({"--refuse-claims", "No licence\r\nleft\t\x01\x7f\x85\x9f\xe9"});
    const std::string shown = "No licence  left     \xe9";
    auto config = loadConfig();
    fill(*config);
    config->Save();
    apply();
    EXPECT_TRUE(logEndsWith({"Waiting on response from recorder...",
                             "Channel claim failed: " + shown, "Setup has Failed."}))
        << joined();
    EXPECT_EQ(m_page.results, (std::vector<int>{corvisan::SETUP_RESULT_FAILED}));
    EXPECT_EQ(stored(L"id"), "CLAIM");
    const std::string log = orbex::test::readText(m_install / "log" / "Orbexd.log");
    EXPECT_TRUE(orbex::test::contains(
        log, "Channel claim failed, disconnecting: Recorder says " + shown + "\r\n"))
        << log;
    EXPECT_FALSE(orbex::test::contains(log, "\nleft")) << log;
}

// A recorder that sends its configuration before it refuses the claim: the run fails, with no
// "Setup is complete." on the way.
TEST_F(WizardEndToEndTest, ConfigurationAheadOfARefusedMigrationFailsTheRun) {
    startRecorder({"--refuse-claims", "Unknown board", "--config", "det=3", "--config-first"});
    fs::create_directories(m_install / "etc");
    std::ofstream(m_install / "etc" / "channelConfig.xml")
        << "<channel><location>" << m_address << "</location><serial>KW-9</serial></channel>";
    auto config = loadConfig();
    ASSERT_TRUE(config->SetId(L"MIGRATE"));
    config->Save();
    apply();
    EXPECT_TRUE(
        logEndsWith({"Migrate from legacy configuration", "Received configuration from recorder",
                     "Channel claim failed: Unknown board", "Setup has Failed."}))
        << joined();
    EXPECT_EQ(m_page.results, (std::vector<int>{corvisan::SETUP_RESULT_FAILED}));
    EXPECT_EQ(stored(L"id"), "MIGRATE");
    DWORD needUpgrade = 0;
    EXPECT_TRUE(config->ReadRegDword(L"NeedUpgrade", needUpgrade));
}

TEST_F(WizardEndToEndTest, ReclaimOfAnExistingChannel) {
    startRecorder({"--claim-id", "12"});
    auto config = loadConfig();
    fill(*config);
    ASSERT_TRUE(config->SetId(L"12"));
    config->SetClaimExistingChannel();  // written when the user leaves the reclaim page
    config->Save();
    apply();
    EXPECT_TRUE(logEndsWith({"Connected to recorder", "Reclaiming existing channel 12",
                             "Waiting on response from recorder...", "Starting record",
                             "Setup is complete."}))
        << joined();
    EXPECT_EQ(m_page.results, (std::vector<int>{corvisan::SETUP_RESULT_OK}));
    DWORD flag = 0;
    EXPECT_TRUE(orbex::test::eventually(
        [&] { return !config->ReadRegDword(L"ClaimExistingChannel", flag); }));
    EXPECT_EQ(stored(L"id"), "12");
}

TEST_F(WizardEndToEndTest, MigrationOfTheOlderConfigurationBesideTheInstall) {
    startRecorder({"--claim-id", "CH-77"});
    fs::create_directories(m_install / "etc");
    std::ofstream(m_install / "etc" / "channelConfig.xml")
        << "<channel><username>svc</username><location>" << m_address
        << "</location><serial>KW-0042-77</serial><password>old</password><call>"
           "<detecttype>3</detecttype><maxduration>600</maxduration>"
           "<inactivitytimeout>90</inactivitytimeout></call></channel>";
    auto config = loadConfig();  // imports the older file
    ASSERT_EQ(config->GetHostA(), m_address);
    ASSERT_EQ(stored(L"LegacySerial"), "KW-0042-77");
    // The migrate page: the id, and the password typed again.
    ASSERT_TRUE(config->SetId(L"MIGRATE"));
    ASSERT_TRUE(config->SetPassword(L"typed secret"));
    ASSERT_TRUE(config->SetChannelName(L"Desk 7"));
    config->Save();
    kw::KWPwd codec;
    codec.encode("typed secret");
    EXPECT_EQ(stored(L"Password"), codec.text());
    apply();
    EXPECT_TRUE(logEndsWith({"Connected to recorder", "Migrate from legacy configuration",
                             "Starting record", "Setup is complete."}))
        << joined();
    EXPECT_EQ(m_page.results, (std::vector<int>{corvisan::SETUP_RESULT_OK}));
    EXPECT_EQ(stored(L"id"), "CH-77");
    EXPECT_EQ(stored(L"LegacySerial"), "");
    const std::string records = orbex::test::readText(m_root.path() / "sim" / "records.log");
    EXPECT_TRUE(orbex::test::contains(records, "serial=KW-0042-77")) << records;
}

}  // namespace
