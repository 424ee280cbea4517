/*
 * Tests for RuntimeState, which is built from the program's path and works out the install
 * folders, the helper path and its registry keys, then logs, reports errors to a recorder and can
 * be published so that error log statements reach it. The fixture makes a temporary install at A/B
 * with bin and log folders, points FileLog at log/Orbexd, and gives each state the fakes'
 * collaborators through a factory lambda, so only the last case runs the real service
 * collaborators.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../platform/TempPlatformRoot.h"
#include "Control/RuntimeState.h"
#include "Control/VncHelperLink.h"
#include "ControlFakes.h"
#include "logging/FileLog.h"

namespace {

namespace fs = std::filesystem;

class RuntimeStateTest : public ::testing::Test {
protected:
    // Each case gets its own temporary root, so folders made by one case never leak into the next.
    RuntimeStateTest() : m_install(m_root.path() / "A" / "B") {
        fs::create_directories(m_install / "bin");
        fs::create_directories(m_install / "log");
        FileLog::setPath((m_install / "log" / "Orbexd").wstring());
    }

    std::unique_ptr<RuntimeState> make(const std::optional<fs::path>& program) {
        return std::make_unique<RuntimeState>(
            program, [this](RuntimeState&) { return m_fakes.collaborators(); });
    }

    // Reads the whole file as bytes; the cases expect lines written under the base name set above
    // to land in Orbexd.log.
    std::string log() const {
        std::ifstream in(m_install / "log" / "Orbexd.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    orbex::platform::test::TempPlatformRoot m_root;
    fs::path m_install;
    ControlFakes m_fakes;
};

TEST_F(RuntimeStateTest, FoldersFollowTheProgramPath) {
    // The install root is two levels above the program: A/B/bin/orbexd gives A/B, and A/B/etc is
    // created if missing.
    auto state = make(m_install / "bin" / "orbexd");
    EXPECT_EQ(state->m_installRoot, m_install);
    EXPECT_EQ(state->m_etcFolder, m_install / "etc");
    EXPECT_TRUE(fs::is_directory(m_install / "etc"));
    EXPECT_EQ(state->binFolder(), m_install / "bin");
    EXPECT_EQ(fs::path(state->m_service.helperPath()), m_install / "bin" / "orbexh.exe");
    EXPECT_EQ(state->m_runState, RuntimeStateControl::RUN_BEFORE_LOOP);
    EXPECT_TRUE(state->m_machineKey.isOpen());
    EXPECT_FALSE(state->m_machineKey.flushAfterChange());
    EXPECT_TRUE(state->m_settingsKey.flushAfterChange());

    state->startLog();
    EXPECT_EQ(FileLog::path(), m_install / "log" / "Orbexd.log");
}

TEST_F(RuntimeStateTest, LogFolderIsNotCreated) {
    // With the log folder gone, startLog does not recreate it and the INFO line is dropped.
    fs::remove(m_install / "log");
    auto state = make(m_install / "bin" / "orbexd");
    state->startLog();
    LOG_INFO("dropped");
    EXPECT_FALSE(fs::exists(m_install / "log"));
}

// The orbexd integration tests show the same line kept until static initialisation sets the path.
TEST_F(RuntimeStateTest, FileNamedEtcIsLoggedAsAnError) {
    // A plain file named etc blocks the folder, so the constructor's failure is logged as an
    // error.
    std::ofstream(m_install / "etc") << "not a folder";
    auto state = make(m_install / "bin" / "orbexd");
    EXPECT_FALSE(fs::is_directory(m_install / "etc"));
    const std::string text = log();
    EXPECT_NE(text.find(" error ["), std::string::npos);
    EXPECT_NE(text.find("cannot create directory " + (m_install / "etc").string()),
              std::string::npos);
}

TEST_F(RuntimeStateTest, UnreadableProgramPathUsesTheCurrentFolder) {
    const fs::path before = fs::current_path();
    // The working folder is switched only for the construction, so "." resolves to the temporary
    // root, and then restored before anything else runs.
    fs::current_path(m_root.path());
    auto state = make(std::nullopt);
    fs::current_path(before);
    EXPECT_EQ(state->m_installRoot, fs::path("."));
    EXPECT_TRUE(fs::is_directory(m_root.path() / "etc"));
    // The bin folder is set, empty: the helper is started by its bare name.
    EXPECT_EQ(state->binFolder(), fs::path());
    EXPECT_EQ(state->m_service.helperPath(), L"orbexh.exe");
}

TEST_F(RuntimeStateTest, CreateDirectoriesMakesMissingParents) {
    EXPECT_TRUE(RuntimeState::createDirectories(m_root.path() / "x" / "y" / "z"));
    EXPECT_TRUE(fs::is_directory(m_root.path() / "x" / "y" / "z"));
    EXPECT_TRUE(RuntimeState::createDirectories(m_root.path() / "x"));
    std::ofstream(m_root.path() / "file") << "x";
    // An existing file counts as failure, and so does any path beneath one.
    EXPECT_FALSE(RuntimeState::createDirectories(m_root.path() / "file"));
    EXPECT_FALSE(RuntimeState::createDirectories(m_root.path() / "file" / "below"));
}

TEST_F(RuntimeStateTest, ReportIsTagBlankMessageCutTo4095) {
    auto state = make(m_install / "bin" / "orbexd");
    const std::string longMessage(5000, 'x');
    // The text is tag, one blank, then the message, cut to 4095 characters: "Tag[12] " is 8
    // characters, so 4087 x's remain.
    state->reportToRecorder("ERROR", "Tag[12]", "%s", longMessage.c_str());
    state->reportToRecorder("ERROR", "Tag[13]", "%s", "");  // nothing formatted: nothing sent
    // The fake recorder's lines are read under its own mutex.
    std::lock_guard lock(m_fakes.recorder->mutex);
    ASSERT_EQ(m_fakes.recorder->logLines.size(), 1u);
    EXPECT_EQ(m_fakes.recorder->logLines[0].first, "ERROR");
    const std::string& text = m_fakes.recorder->logLines[0].second;
    EXPECT_EQ(text.size(), 4095u);
    EXPECT_EQ(text.substr(0, 9), "Tag[12] x");
}

TEST_F(RuntimeStateTest, PublishedStateReceivesErrorStatementsUntilDestroyed) {
    auto state = make(m_install / "bin" / "orbexd");
    // Logged before publishing, so this line never reaches the recorder; only one line is expected
    // below.
    LOG_ERROR("before %s", "publishing");
    RuntimeState::publish(*state);
    EXPECT_EQ(RuntimeState::published(), state.get());
    // "%n%s" goes in as an argument and must come out verbatim, not be read as a format.
    LOG_ERROR("outside text %s", "%n%s");
    LOG_INFO("not an error");
    {
        std::lock_guard lock(m_fakes.recorder->mutex);
        ASSERT_EQ(m_fakes.recorder->logLines.size(), 1u);
        const std::string& text = m_fakes.recorder->logLines[0].second;
        EXPECT_EQ(text.substr(0, 17), "RuntimeStateTest[");
        EXPECT_NE(text.find("] outside text %n%s"), std::string::npos);
    }
    // Destroying the state clears the published pointer, so the next error line has no recorder to
    // reach.
    state.reset();
    EXPECT_EQ(RuntimeState::published(), nullptr);
    LOG_ERROR("after the state is gone");
}

TEST_F(RuntimeStateTest, ServiceDrivesTheRealHelperProcessAndOwnsItsProcessObject) {
    RuntimeState state(m_install / "bin" / "orbexd", &RuntimeState::serviceCollaborators);
    auto* helper = dynamic_cast<VncHelperLink*>(&state.m_control->helper());
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->status(), 0);  // nothing started before someone logs on
    // Stopping first makes the loop end at once, so the run below returns without waiting for a
    // logon.
    state.m_control->requestStop();  // the loop ends at once and ends the (absent) helper
    runRuntimeControl(*state.m_control, state.m_service.helperPath(), state.m_runState);
    // After the run, the helper's process object points at bin/orbexh.exe, and the state keeps a
    // process and a token handle of its own.
    EXPECT_EQ(fs::path(helper->process().exePath()), m_install / "bin" / "orbexh.exe");
    EXPECT_NE(state.m_process.process(), nullptr);
    EXPECT_NE(state.m_process.token(), nullptr);
}

}  // namespace
