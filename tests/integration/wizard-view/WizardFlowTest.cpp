// ph_config's flows end to end: the wizard's dialog through its Qt view (offscreen), clicked and
// typed into as a person would, against the real orbexd registered with the platform's service
// manager and recorder-sim on a loopback address of the test's own. Each flow checks the status
// page, the registry and what the recorder was asked for; the status page's pictures after a
// success and a failure are saved under wizard-pages/ in the build folder.
#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../Support.h"
#include "../desktop/VirtualDesktop.h"
#include "PagePosition.h"
#include "QtDialogThread.h"
#include "QtWizardDriver.h"
#include "ScriptedService.h"
#include "ScriptedView.h"
#include "ServiceKeyProbe.h"
#include "SetupResult.h"
#include "SetupRunner.h"
#include "WizardFlowFixture.h"
#include "WizardGlobals.h"

namespace {

using namespace orbex::wizard::test;
using orbex::test::ChildProcess;
using orbex::test::eventually;
namespace fs = std::filesystem;

using WizardFlowTest = WizardFlowFixture;

TEST_F(WizardFlowTest, ClaimOfANewChannel) {
    createService();
    startRecorder({"--claim-id", "CH-4711"});
    QtWizardDriver w(programPath());
    w.clickButton(IDC_NEXT);
    ASSERT_EQ(w.shownPage(), IDD_DLG_NEW_CONNECTION);
    w.typeAddress(IDC_RECORDER_IP, QString::fromStdString(address));
    w.type(w.control<QLineEdit>(IDC_CHANNEL_NAME), "Desk 7");
    w.type(w.control<QLineEdit>(IDC_USERNAME), "ann");
    w.type(w.control<QLineEdit>(IDC_PASSWORD), "s3cret");
    w.clickRadio(IDC_MODE_ON);
    w.clickButton(IDC_NEXT);
    ASSERT_EQ(w.shownPage(), IDD_DLG_FINAL);

    ASSERT_TRUE(logShows(w, "Setup is complete.")) << w.statusLog().toStdString();
    expectInOrder(w.statusLog(), {"Applying Changes...", "Starting Service", "Service is started",
                                  "Connected to recorder", "Claiming resources for [Desk 7]",
                                  "Waiting on response from recorder...", "Starting record",
                                  "Setup is complete."});
    EXPECT_EQ(w.text(IDC_STATUS_HEADLINE), "The setup has completed successfully.");
    EXPECT_EQ(w.button(IDC_NEXT)->text(), "Finish");
    EXPECT_TRUE(w.button(IDC_NEXT)->isEnabled());
    EXPECT_FALSE(w.button(IDC_BACK)->isEnabled());
    EXPECT_FALSE(w.button(IDCANCEL)->isEnabled());
    w.savePicture("status-after-success");

    // The recorder was asked for the channel as typed; the service stored what it granted.
    const Lines recorder = recorderLines();
    EXPECT_TRUE(containsLine(recorder, "user=ann client=Pixel Herald"));
    EXPECT_TRUE(containsLine(recorder, "channel=CLAIM"));
    EXPECT_TRUE(containsLine(recorder,
                             "CLAIM_REQ seq=0 src=1 length=67 channel=Desk 7 detect=3 "
                             "maxDuration=60 inactivity=60"))
        << recorder.size();
    EXPECT_TRUE(
        eventually([] { return storedValue(L"id") && storedValue(L"id")->text == L"CH-4711"; }));
    EXPECT_EQ(storedValue(L"Host")->text, wideAddress());
    EXPECT_NE(storedValue(L"Password")->text, L"s3cret");
    EXPECT_TRUE(orbex::test::contains(serviceState(), "RUNNING"));
    EXPECT_EQ(startType(), static_cast<DWORD>(SERVICE_AUTO_START));

    w.clickButton(IDC_NEXT);  // Finish
    EXPECT_FALSE(w.window().isVisible());
    EXPECT_EQ(w.window().result(), IDOK);
}

TEST_F(WizardFlowTest, RefusedClaimFailsTheSetupAndCloseEndsWithExitCodeOne) {
    createService();
    startRecorder({"--refuse-claims", "No licence left"});
    QtWizardDriver w(programPath());
    w.clickButton(IDC_NEXT);
    w.typeAddress(IDC_RECORDER_IP, QString::fromStdString(address));
    w.type(w.control<QLineEdit>(IDC_CHANNEL_NAME), "Desk 8");
    w.clickButton(IDC_NEXT);
    ASSERT_TRUE(logShows(w, "Setup has Failed.")) << w.statusLog().toStdString();
    expectInOrder(w.statusLog(), {"Claiming resources for [Desk 8]",
                                  "Channel claim failed: No licence left", "Setup has Failed."});
    EXPECT_EQ(w.text(IDC_STATUS_HEADLINE), "The setup has failed to complete.");
    EXPECT_TRUE(w.button(IDC_BACK)->isEnabled());
    EXPECT_FALSE(w.button(IDC_NEXT)->isEnabled());
    EXPECT_TRUE(w.button(IDCANCEL)->isEnabled());
    w.savePicture("status-after-failure");
    EXPECT_EQ(storedValue(L"id")->text, L"CLAIM");

    w.answerNextMessageBox(QMessageBox::Yes, nullptr);
    w.clickButton(IDCANCEL);
    EXPECT_EQ(w.window().result(), IDCANCEL);  // exit code 1
}

TEST_F(WizardFlowTest, ReclaimOfAnExistingChannel) {
    createService();
    startRecorder({"--claim-id", "12"});
    QtWizardDriver w(programPath());
    w.clickRadio(IDC_RADIO_RECLAIM);
    w.clickButton(IDC_NEXT);
    ASSERT_EQ(w.shownPage(), IDD_DLG_EXISTING_CONN);
    w.type(w.control<QComboBox>(IDC_RECLAIM_CHANNEL_ID), "12");
    w.typeAddress(IDC_RECLAIM_RECORDER_IP, QString::fromStdString(address));
    w.type(w.control<QLineEdit>(IDC_RECLAIM_USERNAME), "bob");
    w.clickButton(IDC_NEXT);
    ASSERT_TRUE(logShows(w, "Setup is complete.")) << w.statusLog().toStdString();
    expectInOrder(w.statusLog(), {"Reclaiming existing channel 12",
                                  "Waiting on response from recorder...", "Setup is complete."});
    EXPECT_TRUE(containsLine(recorderLines(), "RECLAIM_REQ seq=0 src=1 length=90 channel=12"));
    EXPECT_TRUE(containsLine(recorderLines(), "user=bob client=Pixel Herald"));
    EXPECT_EQ(storedValue(L"id")->text, L"12");
    // The service takes the reclaim request away once the recorder granted it.
    EXPECT_TRUE(eventually([] { return !storedValue(L"ClaimExistingChannel"); }));

    w.clickButton(IDC_NEXT);  // Finish
    EXPECT_FALSE(w.window().isVisible());
    EXPECT_EQ(w.window().result(), IDOK);  // exit code 0
}

TEST_F(WizardFlowTest, MigrationOfTheOlderConfiguration) {
    createService();
    startRecorder({"--claim-id", "31"});
    fs::create_directories(m_install / "etc");
    std::ofstream(m_install / "etc" / "channelConfig.xml")
        << "<channel><username>old</username><location>" << address
        << "</location><serial>B-77</serial><password>oldpw</password>"
           "<call><detecttype>3</detecttype></call></channel>";
    {
        QtWizardDriver w(programPath());
        EXPECT_TRUE(w.control<QAbstractButton>(IDC_RADIO_MIGRATE)->isChecked());
        w.clickButton(IDC_NEXT);
        ASSERT_EQ(w.shownPage(), IDD_DLG_MIGRATE_CONF);
        // The older file's user is offered; the administrator replaces it.
        auto* user = w.control<QLineEdit>(IDC_MIGRATE_USERNAME);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->text(), QString("old"));
        user->clear();
        w.type(user, "carl");
        w.type(w.control<QLineEdit>(IDC_MIGRATE_PASSWORD), "newpw");
        w.clickButton(IDC_NEXT);
        ASSERT_TRUE(logShows(w, "Setup is complete.")) << w.statusLog().toStdString();
        expectInOrder(w.statusLog(), {"Migrate from legacy configuration", "Setup is complete."});
        EXPECT_TRUE(containsLine(recorderLines(), "serial=B-77"));
        EXPECT_TRUE(containsLine(recorderLines(), "user=carl client=Pixel Herald"));
        EXPECT_FALSE(storedValue(L"NeedUpgrade"));
        EXPECT_TRUE(eventually([] { return storedValue(L"id")->text == L"31"; }));
        w.clickButton(IDC_NEXT);               // Finish
        EXPECT_EQ(w.window().result(), IDOK);  // exit code 0
    }
    // Started again, the wizard finds the channel configured, no migration offered.
    QtWizardDriver again(programPath());
    EXPECT_EQ(again.text(IDC_INTRO_TEXT),
              "Pixel Herald is already configured for recorder system channel ID 31 at Host " +
                  QString::fromStdString(address));
    EXPECT_FALSE(again.control<QAbstractButton>(IDC_RADIO_MIGRATE)->isEnabled());
}

TEST_F(WizardFlowTest, DeleteStopsTheRunningServiceAndRemovesTheConfiguration) {
    createService();
    startRecorder({});
    storeText(L"Host", wideAddress());
    storeText(L"id", L"CH-9");
    ASSERT_EQ(orbexplat("sc start Orbexd").status, 0);
    ASSERT_TRUE(eventually([&] { return orbex::test::contains(serviceState(), "RUNNING"); }));
    QtWizardDriver w(programPath());
    EXPECT_TRUE(w.control<QAbstractButton>(IDC_RADIO_DELETE)->isChecked());
    w.clickButton(IDC_NEXT);
    w.clickButton(IDC_NEXT);
    ASSERT_TRUE(logShows(w, "Delete Successful.")) << w.statusLog().toStdString();
    EXPECT_EQ(w.statusLog(),
              "Stopping Service\nStopped Service\nDeleting Configuration...\nDelete Successful.");
    EXPECT_TRUE(orbex::test::contains(serviceState(), "STOPPED"));
    EXPECT_EQ(startType(), static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_FALSE(storedValue(L"id"));
    EXPECT_FALSE(storedValue(L"Host"));
    // Start Over: the intro finds nothing configured.
    w.clickButton(IDC_BACK);
    EXPECT_TRUE(w.control<QAbstractButton>(IDC_RADIO_CLAIM_NEW)->isChecked());

    // A delete that succeeded is no failed setup: Close ends with exit code 0.
    w.answerNextMessageBox(QMessageBox::Yes, nullptr);
    w.clickButton(IDCANCEL);
    EXPECT_EQ(w.window().result(), IDOK);
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The scripted service stands in as "orbexd", held stopping; the runner's wait for it runs on
// the test clock. Every process of the scripted service goes with the case.
class StoppingServiceFlowTest : public WizardFlowTest {
protected:
    void SetUp() override {
        m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_manager, nullptr);
        const std::wstring image = L"\"" + fs::path(SETUP_PIPE_SERVICE).wstring() + L"\"";
        m_service =
            CreateServiceW(m_manager, L"orbexd", L"orbexd", SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_service, nullptr) << GetLastError();
        m_stopping =
            holdStopPending(m_service, m_root.path(), {"open", "message " + hex("SETUPOK")});
        ASSERT_NE(m_stopping, 0u);
    }
    void TearDown() override {
        for (const std::string& line : serviceEvents()) {
            if (line.rfind("running ", 0) == 0) kill(std::stoi(line.substr(8)), SIGKILL);
        }
        if (m_service != nullptr) CloseServiceHandle(m_service);
        if (m_manager != nullptr) CloseServiceHandle(m_manager);
    }

    Lines serviceEvents() const {
        return orbex::test::readLines(m_root.path() / "setup-pipe-service.events");
    }
    // The stopping service ends: its stop completes.
    void endStoppingService() {
        kill(static_cast<pid_t>(m_stopping), SIGKILL);
        ASSERT_TRUE(serviceReaches(m_service, SERVICE_STOPPED));
    }
    // Next on a filled new-channel page: the status page shows the wait.
    static void applyWhileStopping(QtWizardDriver& w) {
        w.clickButton(IDC_NEXT);
        w.typeAddress(IDC_RECORDER_IP, "10.20.30.40");
        w.type(w.control<QLineEdit>(IDC_CHANNEL_NAME), "Desk 7");
        w.clickButton(IDC_NEXT);
        ASSERT_EQ(w.shownPage(), IDD_DLG_FINAL);
        ASSERT_TRUE(logShows(w, "Waiting for the service to stop..."));
        EXPECT_EQ(w.statusLog(), kWaitingLog);
        EXPECT_EQ(w.title(), "Setup Status");
        EXPECT_FALSE(w.button(IDC_BACK)->isEnabled());
        EXPECT_FALSE(w.button(IDC_NEXT)->isEnabled());
    }

    static constexpr const char* kWaitingLog =
        "Applying Changes...\nWaiting for the service to stop...";
    static constexpr const char* kCompletedLog =
        "Applying Changes...\nWaiting for the service to stop...\nStarting Service\n"
        "Service is started\nAttempting to connect...\nSetup is complete.";

    orbex::platform::ScopedTestClock m_clock;
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
    DWORD m_stopping = 0;
};

// A service found stopping is waited for while the dialog answers: the status page shows the
// wait, repaints and takes Esc; once the service has stopped, it is started and the run goes on.
TEST_F(StoppingServiceFlowTest, TheDialogAnswersWhileTheServiceStops) {
    QtWizardDriver w(programPath());
    applyWhileStopping(w);
    auto* log = w.control<QPlainTextEdit>(IDC_STATUS_LOG);
    PaintCounter painted(log->viewport());
    log->viewport()->update();
    EXPECT_TRUE(w.processUntil([&] { return painted.paints > 0; }, std::chrono::seconds(10)));
    QString asked;
    w.answerNextMessageBox(QMessageBox::No, &asked);
    w.key(log, Qt::Key_Escape);
    EXPECT_EQ(asked, "Are you sure you want to exit?");
    EXPECT_TRUE(w.window().isVisible());
    w.savePicture("status-while-the-service-stops");

    endStoppingService();
    orbex::platform::TestClock::advance(corvisan::SetupRunner::kStopPollMs);
    ASSERT_TRUE(logShows(w, "Setup is complete.")) << w.statusLog().toStdString();
    EXPECT_EQ(w.statusLog(), kCompletedLog);
    EXPECT_EQ(w.text(IDC_STATUS_HEADLINE), "The setup has completed successfully.");
    EXPECT_NE(queryService(m_service).dwProcessId, m_stopping);
}

// Counts the tasks that run on the dialog's thread: the queued calls of the Qt view's hand-off.
class DialogThreadTasks : public QObject {
public:
    DialogThreadTasks() { QApplication::instance()->installEventFilter(this); }
    int run = 0;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::MetaCall && dynamic_cast<corvisan::QtDialogThread*>(target)) {
            ++run;
        }
        return false;
    }
};

// The service stops while "Are you sure you want to exit?" is open, and the box's own loop runs
// the wait's outcome: nothing is started behind the question. Yes ends the wizard with exit code
// 1 and the service stays stopped; No lets the run go on and complete.
class ServiceStopsDuringTheQuestionFlowTest
    : public StoppingServiceFlowTest,
      public ::testing::WithParamInterface<QMessageBox::StandardButton> {};

TEST_P(ServiceStopsDuringTheQuestionFlowTest, NothingStartsUntilItIsAnswered) {
    const QMessageBox::StandardButton answer = GetParam();
    {
        QtWizardDriver w(programPath());
        applyWhileStopping(w);
        DialogThreadTasks tasks;
        QString asked;
        w.answerNextMessageBox(answer, &asked, [&] {
            endStoppingService();
            const int before = tasks.run;
            orbex::platform::TestClock::advance(corvisan::SetupRunner::kStopPollMs);
            // The one task posted meanwhile: the wait's outcome.
            ASSERT_TRUE(
                w.processUntil([&] { return tasks.run > before; }, std::chrono::seconds(10)));
            EXPECT_EQ(w.statusLog(), kWaitingLog);
            EXPECT_EQ(w.text(IDC_STATUS_HEADLINE), "Please wait until the setup completes...");
            EXPECT_EQ(queryService(m_service).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        });
        w.clickButton(IDCANCEL);
        EXPECT_EQ(asked, "Are you sure you want to exit?");
        if (answer == QMessageBox::No) {
            EXPECT_TRUE(w.window().isVisible());
            ASSERT_TRUE(logShows(w, "Setup is complete.")) << w.statusLog().toStdString();
            EXPECT_EQ(w.statusLog(), kCompletedLog);
            EXPECT_EQ(w.text(IDC_STATUS_HEADLINE), "The setup has completed successfully.");
            EXPECT_NE(queryService(m_service).dwProcessId, m_stopping);
            return;
        }
        EXPECT_FALSE(w.window().isVisible());
        EXPECT_EQ(w.window().result(), IDCANCEL);  // exit code 1
        EXPECT_EQ(w.statusLog(), kWaitingLog);
    }
    // The wizard has gone, and nothing of its run goes on.
    EXPECT_EQ(orbex::platform::TestClock::waiters(), 0);
    EXPECT_EQ(queryService(m_service).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    int started = 0;
    for (const std::string& line : serviceEvents()) started += line.rfind("running ", 0) == 0;
    EXPECT_EQ(started, 1);
}

INSTANTIATE_TEST_SUITE_P(YesOrNo, ServiceStopsDuringTheQuestionFlowTest,
                         ::testing::Values(QMessageBox::Yes, QMessageBox::No),
                         [](const auto& info) {
                             return std::string(info.param == QMessageBox::Yes ? "Yes" : "No");
                         });

// Enter held down on the intro of a configured machine, its repeats coming as the keyboard
// sends them: the wizard stops on the delete page with Back focused, the configuration in place
// and the service running. One Enter on Next, focused, then deletes.
TEST_F(WizardFlowTest, AHeldEnterStopsOnTheDeletePage) {
    createService();
    startRecorder({});
    storeText(L"Host", wideAddress());
    storeText(L"id", L"CH-9");
    ASSERT_EQ(orbexplat("sc start Orbexd").status, 0);
    ASSERT_TRUE(eventually([&] { return orbex::test::contains(serviceState(), "RUNNING"); }));
    QtWizardDriver w(programPath());
    w.hold(Qt::Key_Return, 21);
    ASSERT_EQ(w.shownPage(), IDD_DLG_DELETE_CONFIG);
    EXPECT_EQ(QApplication::focusWidget(), w.button(IDC_BACK));
    EXPECT_EQ(storedValue(L"id")->text, L"CH-9");
    EXPECT_EQ(storedValue(L"Host")->text, wideAddress());
    EXPECT_TRUE(orbex::test::contains(serviceState(), "RUNNING"));

    ASSERT_TRUE(w.tabTo(w.button(IDC_NEXT)));
    w.hold(Qt::Key_Return, 0);
    ASSERT_TRUE(logShows(w, "Delete Successful.")) << w.statusLog().toStdString();
    EXPECT_FALSE(storedValue(L"id"));
    EXPECT_TRUE(orbex::test::contains(serviceState(), "STOPPED"));
}

// A dialog thread the test runs one task at a time.
class SteppedDialogThread : public corvisan::DialogThread {
public:
    void Post(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    bool RunOne() {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) return false;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        return true;
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

// The pipe thread only posts: a failure it posts before the dialog's thread gets to it runs
// after the apply step that disabled Back, so Back ends enabled; the result shows before its
// status line.
TEST_F(WizardFlowTest, AFailurePostedBeforeTheDialogThreadRunsComesAfterTheApplyStep) {
    createService();
    startRecorder({"--refuse-claims", "No licence left"});
    SteppedDialogThread dialogThread;
    ScriptedView view;
    corvisan::Cph_configDlg dialog(view, dialogThread, programPath());
    view.Open(dialog);
    while (dialogThread.RunOne()) {
    }
    ASSERT_TRUE(view.Click(IDC_NEXT));
    FakePage& page = view.page(IDD_DLG_NEW_CONNECTION);
    page.address(IDC_RECORDER_IP).SetText(wideAddress());
    ASSERT_TRUE(page.edit(IDC_CHANNEL_NAME).Type(L"Desk 9"));
    ASSERT_TRUE(view.Click(IDC_NEXT));
    ASSERT_EQ(view.shownPage(), IDD_DLG_FINAL);
    EXPECT_FALSE(view.back.IsEnabled());

    // Everything the run posts waits until its final word has been taken.
    ASSERT_TRUE(eventually([&] { return dialog.Runner().Result() != corvisan::SETUP_RESULT_NONE; },
                           std::chrono::seconds(60)));
    EXPECT_EQ(dialog.Runner().Result(), corvisan::SETUP_RESULT_FAILED);
    FakePage& status = view.page(IDD_DLG_FINAL);
    bool headlineBeforeLine = false;
    // The final word's status line is posted just after its result.
    const auto failedLineShown = [&] {
        return status.edit(IDC_STATUS_LOG).GetText().find(L"Setup has Failed.") !=
               std::wstring::npos;
    };
    const auto runPosted = [&] {
        while (dialogThread.RunOne()) {
            const bool failedHeadline =
                status.text(IDC_STATUS_HEADLINE) == L"The setup has failed to complete.";
            if (failedHeadline && !failedLineShown()) headlineBeforeLine = true;
            EXPECT_FALSE(failedLineShown() && !failedHeadline)
                << "the status line came before its result";
        }
        return failedLineShown();
    };
    ASSERT_TRUE(eventually(runPosted, std::chrono::seconds(10)));
    EXPECT_TRUE(headlineBeforeLine);
    EXPECT_TRUE(view.back.IsEnabled());
    EXPECT_FALSE(view.next.IsEnabled());
    EXPECT_TRUE(corvisan::g_setupFailed);
}

// The program itself on an X display (Xvfb): it opens its dialog there and stays until a person
// ends it.
TEST_F(WizardFlowTest, PhConfigOpensItsDialogOnAnXDisplay) {
    fs::create_directories(m_root.path() / "screen");
    orbex::test::VirtualDesktop desktop(SCREEN_PAINTER, "1024x768x24",
                                        (m_root.path() / "screen").string());
    fs::copy_file(PH_CONFIG, m_install / "bin" / "ph_config");
    const std::string program = (m_install / "bin" / "ph_config").string();
    const auto windows = [&] {
        return orbex::test::runTool("xwininfo", "-display " + desktop.display() + " -root -tree")
            .output;
    };
    const auto shows = [&] {
        return orbex::test::contains(windows(), "\"Corvisan Pixel Herald Setup Wizard\"");
    };
    ASSERT_FALSE(shows());
    ChildProcess wizard(
        {"/usr/bin/env", "DISPLAY=" + desktop.display(), "QT_QPA_PLATFORM=xcb", program});
    ASSERT_TRUE(wizard.started());
    EXPECT_TRUE(eventually(shows)) << windows();
    EXPECT_FALSE(wizard.wait(std::chrono::milliseconds(200)));
}

}  // namespace
