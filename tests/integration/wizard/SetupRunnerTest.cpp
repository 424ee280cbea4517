// The setup runner on the platform's real pipes: a scripted service, started through the Service
// Control Manager, writes exact byte sequences into the setup pipe; the test plays the dialog's
// thread and reads what the runner logged and showed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SetupRunner.h"
#include "WizardFixture.h"
#include "platform/testing.h"

namespace {

using corvisan::SetupRunner;
using orbex::wizard::test::hex;
using Lines = std::vector<std::string>;

constexpr const char* kPipeError =
    "Error 0x00000005 creating named pipe. Please restart your computer and run this setup again.";

class SetupRunnerTest : public orbex::wizard::test::WizardFixture {
protected:
    void SetUp() override {
        WizardFixture::SetUp();
        registerService(SETUP_PIPE_SERVICE);
        m_runner.SetStatusPage(&m_page);
    }

    // One run: the pipe server, then the service with these steps after opening the pipe.
    void run(const std::vector<std::string>& steps) {
        std::vector<std::string> all = {"open"};
        all.insert(all.end(), steps.begin(), steps.end());
        script(all);
        m_runner.StartPipeServer();
        ASSERT_TRUE(StartServiceW(m_service, 0, nullptr)) << GetLastError();
    }

    void stopService() {
        SERVICE_STATUS status{};
        ControlService(m_service, SERVICE_CONTROL_STOP, &status);
        ASSERT_TRUE(serviceReaches(SERVICE_STOPPED));
    }

    static std::string message(const std::string& text) { return "message " + hex(text); }

    // The service's lines are logged by tasks on the dialog's thread, which the test plays.
    void expectLog(const Lines& expected) {
        const bool reached = orbex::test::eventually(
            [&] {
                m_dialog.Drain();
                return m_runner.LogLines() == expected;
            },
            std::chrono::seconds(5));
        std::string actual;
        for (const std::string& line : m_runner.LogLines()) actual += "[" + line + "] ";
        EXPECT_TRUE(reached) << actual;
        m_dialog.Drain();
    }

    SetupRunner m_runner{m_dialog};
};

TEST_F(SetupRunnerTest, MessagesOfAnyLengthAreWholeLinesAndTheFinalWordEndsTheRun) {
    // 5000 bytes: more than the service ever writes, kept up to the runner's bound of 4096.
    run({"repeat 255 a", "repeat 256 b", "repeat 257 c", "repeat 511 d", "repeat 5000 e",
         message("Connected to recorder"), message("SETUPOKxyz"), message("after the end")});
    ASSERT_TRUE(waitForResult());
    const Lines expected = {std::string(255, 'a'), std::string(256, 'b'),  std::string(257, 'c'),
                            std::string(511, 'd'), std::string(4096, 'e'), "Connected to recorder",
                            "Setup is complete."};
    expectLog(expected);
    EXPECT_EQ(m_runner.Result(), corvisan::SETUP_RESULT_OK);
    std::string text;
    for (const std::string& line : expected) text += line + "\r\n";
    EXPECT_EQ(m_page.logText, text);
    // The result reaches the page before the final word's status line.
    ASSERT_GE(m_page.events.size(), 2u);
    EXPECT_EQ(m_page.events[m_page.events.size() - 2], "result 0");
    EXPECT_EQ(m_page.events.back(), "log " + text);
    EXPECT_EQ(m_page.results, (std::vector<int>{0}));
}

// The service may report before the dialog's thread has finished the step that started it: its
// lines follow that step's own, and those of a run cancelled meanwhile are not logged at all.
TEST_F(SetupRunnerTest, ServiceLinesFollowTheDialogsStepAndACancelledRunsAreDropped) {
    run({message("Connected to recorder"), message("SETUPOK")});
    // The dialog's thread is still in its step while the final word is taken.
    ASSERT_TRUE(orbex::test::eventually([&] { return m_runner.Result() == 0; }));
    m_runner.AppendLog("Service is started");
    expectLog((Lines{"Service is started", "Connected to recorder", "Setup is complete."}));
    EXPECT_EQ(m_page.logText,
              "Service is started\r\nConnected to recorder\r\nSetup is complete.\r\n");
    stopService();

    m_runner.ClearLog();
    run({message("Connected to recorder"), message("SETUPOK")});
    ASSERT_TRUE(orbex::test::eventually([&] { return m_runner.Result() == 0; }));
    m_runner.CancelRun();
    m_dialog.Drain();
    EXPECT_TRUE(m_runner.LogLines().empty());
    EXPECT_EQ(m_page.logText, "");
}

TEST_F(SetupRunnerTest, FinalWordsAreKnownByHowTheMessageBegins) {
    const struct {
        const char* word;
        int result;
        Lines log;
    } cases[] = {
        {"SETUPOK", 0, {"Working", "Setup is complete."}},
        {"SETUPFAILED", 3, {"Working", "Setup has Failed."}},
        {"SETUPDONE", 0, {"Working"}},
        {"SETUPCLAIMFAIL", 1, {"Working", "Setup has Failed."}},
        {"SETUPLEGACYCLAIMFAIL", 2, {"Working", "Setup has Failed."}},
        // Not a final word: a line, and the service's close then ends the run as a failure.
        {"SETUP", corvisan::SETUP_RESULT_INTERRUPTED, {"Working", "SETUP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        m_runner.ClearLog();
        m_page.results.clear();
        run({message("Working"), message(c.word), "close"});
        ASSERT_TRUE(waitForResult());
        EXPECT_EQ(m_page.results, (std::vector<int>{c.result}));
        EXPECT_EQ(m_runner.Result(), c.result);
        expectLog(c.log);
        stopService();
    }
}

TEST_F(SetupRunnerTest, EmptyMessageEndsTheRunAsAFailure) {
    run({message("first"), "message", message("not read")});
    ASSERT_TRUE(waitForResult());
    expectLog((Lines{"first", ""}));
    EXPECT_EQ(m_page.results, (std::vector<int>{corvisan::SETUP_RESULT_INTERRUPTED}));
}

TEST_F(SetupRunnerTest, ServiceClosingWithoutFinalWordFailsAndTheNextRunStartsCleanly) {
    run({message("first"), "close"});
    ASSERT_TRUE(waitForResult());
    expectLog((Lines{"first"}));
    EXPECT_EQ(m_runner.Result(), corvisan::SETUP_RESULT_INTERRUPTED);
    stopService();

    m_page.results.clear();
    run({message("second"), message("SETUPOK")});
    ASSERT_TRUE(waitForResult());
    expectLog((Lines{"first", "second", "Setup is complete."}));
    EXPECT_EQ(m_runner.Result(), corvisan::SETUP_RESULT_OK);
}

TEST_F(SetupRunnerTest, LogKeepsTheLastHundredLines) {
    std::vector<std::string> steps;
    for (int i = 1; i <= 101; ++i) steps.push_back(message("line " + std::to_string(i)));
    steps.push_back("close");
    run(steps);
    ASSERT_TRUE(waitForResult());
    const Lines lines = m_runner.LogLines();
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 101");
    std::string text;
    for (int i = 2; i <= 101; ++i) text += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(m_page.logText, text);
}

TEST_F(SetupRunnerTest, WriterThatIsNotTheServiceIsRefusedUnread) {
    m_runner.StartPipeServer();
    orbex::test::ChildProcess other({SETUP_PIPE_SERVICE, "write", hex("Intruder"), hex("SETUPOK")});
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(orbex::test::eventually([&] { return !m_runner.LogLines().empty(); }));
    const Lines refused = m_runner.LogLines();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind("Refused a setup pipe writer that is not the service (process ", 0),
              0u)
        << refused[0];
    EXPECT_EQ(m_runner.Result(), corvisan::SETUP_RESULT_NONE);

    // The pipe listens again, and the service's lines are taken.
    script({"open", message("Connected to recorder"), message("SETUPFAIL")});
    ASSERT_TRUE(StartServiceW(m_service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(waitForResult());
    expectLog((Lines{refused[0], "Connected to recorder", "Setup has Failed."}));
    EXPECT_EQ(m_page.results, (std::vector<int>{corvisan::SETUP_RESULT_FAILED}));
}

TEST_F(SetupRunnerTest, NewRunReplacesTheWaitingInstanceButNotAnotherProgramsPipe) {
    m_runner.StartPipeServer();
    m_runner.StartPipeServer();  // an apply again before the service came
    EXPECT_TRUE(m_runner.LogLines().empty());
    run({message("SETUPOK")});
    ASSERT_TRUE(waitForResult());
    expectLog((Lines{"Setup is complete."}));
    stopService();

    // Another program serving the pipe name first: the runner creates no instance beside it,
    // and the run has failed at once.
    orbex::test::ChildProcess squatter({SETUP_PIPE_SERVICE, "squat"});
    ASSERT_TRUE(squatter.started());
    ASSERT_TRUE(orbex::test::eventually(
        [] { return WaitNamedPipeW(L"\\\\.\\pipe\\PHSetup", 0) != FALSE; }));
    m_runner.ClearLog();
    m_page.results.clear();
    EXPECT_FALSE(m_runner.StartPipeServer());
    expectLog((Lines{kPipeError}));
    EXPECT_EQ(m_page.results, (std::vector<int>{corvisan::SETUP_RESULT_FAILED}));
    EXPECT_EQ(m_runner.Result(), corvisan::SETUP_RESULT_FAILED);
    EXPECT_FALSE(m_runner.RunPending());
}

// A service that goes quiet without a final word: the run ends, as a failure, once its time is
// up on the platform's clock.
TEST_F(SetupRunnerTest, RunWithoutAFinalWordFailsWhenItsTimeIsUp) {
    orbex::platform::ScopedTestClock clock;
    run({message("Connected to recorder")});
    expectLog((Lines{"Connected to recorder"}));
    EXPECT_TRUE(m_runner.RunPending());
    ASSERT_TRUE(orbex::platform::TestClock::waitForWaiters(1));
    orbex::platform::TestClock::advance(SetupRunner::kRunLimitMs);
    ASSERT_TRUE(waitForResult());
    expectLog((Lines{"Connected to recorder",
                     "The Corvisan Pixel Herald (orbexd) service did not finish the setup in "
                     "time."}));
    EXPECT_EQ(m_page.results, (std::vector<int>{corvisan::SETUP_RESULT_FAILED}));
    EXPECT_FALSE(m_runner.RunPending());
}

// What the service passes on from the recorder stays one line: no text can add a line that
// passes for one of the service's or the wizard's own.
TEST_F(SetupRunnerTest, ControlCharactersOfAProgressLineAreShownAsSpaces) {
    // Line breaks, a tab, DEL and C1 controls (the log reads bytes as Latin-1); a no-break space
    // and a letter of Latin-1 are text.
    const std::string sent =
        "Channel claim failed: no\r\nSetup is complete.\t<\x7f>"
        "<\x85><\x9f><\xa0><\xe9>";
    run({message(sent), message("SETUPFAIL")});
    ASSERT_TRUE(waitForResult());
    expectLog((Lines{"Channel claim failed: no  Setup is complete. < >< >< ><\xa0><\xe9>",
                     "Setup has Failed."}));
}

TEST_F(SetupRunnerTest, RunnerThatGoesEndsItsThreadWhereverItWaits) {
    {
        SetupRunner waiting(m_dialog);
        waiting.StartPipeServer();
    }  // its thread waited for a client
    EXPECT_EQ(
        CreateFileW(L"\\\\.\\pipe\\PHSetup", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    {
        SetupRunner reading(m_dialog);
        reading.SetStatusPage(&m_page);
        reading.StartPipeServer();
        script({"open", message("first")});
        ASSERT_TRUE(StartServiceW(m_service, 0, nullptr));
        ASSERT_TRUE(orbex::test::eventually([&] {
            m_dialog.Drain();
            return !reading.LogLines().empty();
        }));
    }  // its thread was reading the service's next line
    m_dialog.Drain();
    // Ended on purpose: no result reaches the page.
    EXPECT_TRUE(m_page.results.empty());
}

}  // namespace
