/*
 * Drives a minimal WindowsService subclass through handlerEx and checks its status record and
 * service table. It also checks the answer each control gets and the events queued on a
 * RuntimeStateControl built from control fakes. TestService records each stop call and the state
 * seen during it, and RecordingSessionHandler returns a set answer while noting what it received.
 * Queued events reach the fake recorder only when forwardQueuedEvent is called, which queuedEvents
 * does before taking them. The fixture points FileLog at a folder under the temporary root, so the
 * dispatcher test can read the log back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../Control/ControlFakes.h"
#include "../platform/TempPlatformRoot.h"
#include "Control/ConfigurationFile.h"
#include "Control/PerformanceCounters.h"
#include "WinApi/WindowsService.h"
#include "logging/FileLog.h"
#include "platform/testing.h"

namespace {

namespace fs = std::filesystem;

class TestService : public corvisan::WindowsService {
public:
    using corvisan::WindowsService::WindowsService;
    const wchar_t* name() const override { return L"TestSvc"; }
    void run() override {}
    void stop() override {
        // The status is still the old one while the body ends.
        stateDuringStop = status().dwCurrentState;
        ++stops;
    }

    int stops = 0;
    DWORD stateDuringStop = 0;
};

class RecordingSessionHandler : public corvisan::WindowsService::SessionChangeHandler {
public:
    DWORD onSessionChange(DWORD eventType, LPVOID eventData) override {
        lastEvent = eventType;
        lastData = eventData;
        // Whatever is set here becomes handlerEx's return value for a session change.
        return answer;
    }
    DWORD answer = 0;
    DWORD lastEvent = 0;
    LPVOID lastData = nullptr;
};

// Does nothing; only its address goes into the service table.
void WINAPI noServiceMain(DWORD, LPWSTR*) {}

class WindowsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root.path() / "log");
        // The log is later read back as Orbexd.log, so FileLog adds the extension to this base
        // path.
        FileLog::setPath((m_root.path() / "log" / "Orbexd").wstring());
    }

    // Hands the events the controller queued to the fake recorder link.
    std::vector<SessionEvent> queuedEvents() {
        // Called ten times, more than the number of events any test here queues.
        for (int i = 0; i < 10; ++i) m_control->forwardQueuedEvent();
        return m_fakes.recorder->takeEvents();
    }

    orbex::platform::test::TempPlatformRoot m_root;
    ConfigurationFile m_configuration;
    std::atomic<std::int32_t> m_runState{0};
    ControlFakes m_fakes;
    // Members are built in declaration order, so the configuration, run state and fakes this
    // refers to come first, and m_service below needs this member in turn.
    std::shared_ptr<RuntimeStateControl> m_control =
        std::make_shared<RuntimeStateControl>(m_configuration, m_runState, m_fakes.collaborators());
    TestService m_service{m_control};
};

TEST_F(WindowsServiceTest, StatusRecordStartsPendingWithStopShutdownAndPowerAccepted) {
    const SERVICE_STATUS& status = m_service.status();
    EXPECT_EQ(status.dwServiceType, 0x30u);
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(status.dwControlsAccepted, 0x45u);
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    EXPECT_EQ(status.dwCheckPoint, 0u);
    RecordingSessionHandler handler;
    m_service.setSessionEventHandler(&handler);
    // Registering a session handler adds the bits 0x180 to the accepted controls.
    EXPECT_EQ(m_service.status().dwControlsAccepted, 0x1C5u);
}

TEST_F(WindowsServiceTest, ConstructionNotesTheStartTime) {
    // The counter holds the second clock value divided by 1000 with the remainder dropped:
    // 1,700,000,123,456 gives 1,700,000,123.
    orbex::platform::ScopedTestClock clock(1'000'000, 1'700'000'123'456);
    TestService service(m_control);
    EXPECT_EQ(PerformanceCounters::instance().get("Orbexd.startedAt"), 1'700'000'123);
}

TEST_F(WindowsServiceTest, ServiceTableHoldsNameAndMainThenAnEmptyEntry) {
    m_service.fillServiceTable(&noServiceMain);
    const SERVICE_TABLE_ENTRYW* table = m_service.serviceTable();
    EXPECT_EQ(std::wstring(table[0].lpServiceName), L"TestSvc");
    EXPECT_EQ(table[0].lpServiceProc, &noServiceMain);
    // The all-null entry ends the table.
    EXPECT_EQ(table[1].lpServiceName, nullptr);
    EXPECT_EQ(table[1].lpServiceProc, nullptr);
}

TEST_F(WindowsServiceTest, StopAndShutdownEndTheBodyThenSetStopped) {
    for (DWORD control :
         {static_cast<DWORD>(SERVICE_CONTROL_STOP), static_cast<DWORD>(SERVICE_CONTROL_SHUTDOWN)}) {
        TestService service(m_control);
        // Set to running so the snapshot taken in stop shows the state before the service stops.
        service.setState(SERVICE_RUNNING);
        EXPECT_EQ(service.handlerEx(control, 0, nullptr), static_cast<DWORD>(NO_ERROR));
        EXPECT_EQ(service.stops, 1);
        // stop ran before the state changed to stopped.
        EXPECT_EQ(service.stateDuringStop, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_EQ(service.status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    }
}

struct PowerCase {
    DWORD eventType;
    DWORD answer;
    int suspends;
    int resumes;
    int eventCode;  // 0: nothing queued
};

class PowerEventTest : public WindowsServiceTest,
                       public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerEventTest, SuspendAndAutomaticResumeReachTheController) {
    const PowerCase& c = GetParam();
    // handlerEx returns the answer given in the case row.
    EXPECT_EQ(m_service.handlerEx(SERVICE_CONTROL_POWEREVENT, c.eventType, nullptr), c.answer);
    EXPECT_EQ(m_fakes.modes->suspends, c.suspends);
    EXPECT_EQ(m_fakes.modes->resumes, c.resumes);
    const std::vector<SessionEvent> events = queuedEvents();
    if (c.eventCode == 0) {
        EXPECT_TRUE(events.empty());
    } else {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, c.eventCode);
        EXPECT_EQ(events[0].text, "");
    }
}

// Only suspend and automatic resume are handled; the other power events answer
// ERROR_CALL_NOT_IMPLEMENTED, call neither the suspend nor the resume fake and queue nothing.
INSTANTIATE_TEST_SUITE_P(
    Power, PowerEventTest,
    ::testing::Values(PowerCase{PBT_APMSUSPEND, NO_ERROR, 1, 0, SESSION_EVENT_CLIENT_SUSPEND},
                      PowerCase{PBT_APMRESUMEAUTOMATIC, NO_ERROR, 0, 1,
                                SESSION_EVENT_CLIENT_RESUME},
                      PowerCase{PBT_APMRESUMESUSPEND, ERROR_CALL_NOT_IMPLEMENTED, 0, 0, 0},
                      PowerCase{PBT_APMPOWERSTATUSCHANGE, ERROR_CALL_NOT_IMPLEMENTED, 0, 0, 0}));

TEST_F(WindowsServiceTest, SuspendThenResumeQueueOneEventEachInOrder) {
    m_service.handlerEx(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, nullptr);
    m_service.handlerEx(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, nullptr);
    const std::vector<SessionEvent> events = queuedEvents();
    ASSERT_EQ(events.size(), 2u);
    // The events come out in the order the controls arrived.
    EXPECT_EQ(events[0].code, SESSION_EVENT_CLIENT_SUSPEND);
    EXPECT_EQ(events[1].code, SESSION_EVENT_CLIENT_RESUME);
}

TEST_F(WindowsServiceTest, PreShutdownQueuesTheShutdownEvent) {
    // Preshutdown is answered with NO_ERROR and queues a single shutdown event.
    EXPECT_EQ(m_service.handlerEx(SERVICE_CONTROL_PRESHUTDOWN, 0, nullptr),
              static_cast<DWORD>(NO_ERROR));
    const std::vector<SessionEvent> events = queuedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, SESSION_EVENT_CLIENT_SHUTDOWN);
}

TEST_F(WindowsServiceTest, SessionChangeGoesToTheRegisteredHandlerOnly) {
    WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), 3};
    // With no handler registered, a session change is answered as not implemented.
    EXPECT_EQ(m_service.handlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, &notification),
              static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));

    RecordingSessionHandler handler;
    handler.answer = 7;
    m_service.setSessionEventHandler(&handler);
    EXPECT_EQ(m_service.handlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, &notification),
              7u);
    EXPECT_EQ(handler.lastEvent, static_cast<DWORD>(WTS_SESSION_LOGON));
    // The event data pointer is passed through unchanged.
    EXPECT_EQ(handler.lastData, &notification);
}

TEST_F(WindowsServiceTest, InterrogateAndUnknownControlsAreNotImplemented) {
    for (DWORD control : {static_cast<DWORD>(SERVICE_CONTROL_INTERROGATE),
                          static_cast<DWORD>(SERVICE_CONTROL_PAUSE), static_cast<DWORD>(127)}) {
        EXPECT_EQ(m_service.handlerEx(control, 0, nullptr),
                  static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED))
            << control;
    }
    // None of these controls queued an event.
    EXPECT_TRUE(queuedEvents().empty());
}

TEST_F(WindowsServiceTest, TrampolineCallsTheHandlerOfItsContext) {
    // The static entry point treats its last argument as the service and forwards the control to
    // that service's handler.
    EXPECT_EQ(
        corvisan::WindowsService::controlTrampoline(SERVICE_CONTROL_STOP, 0, nullptr, &m_service),
        static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(m_service.stops, 1);
}

TEST_F(WindowsServiceTest, DispatcherFailureIsLoggedWithTheErrorName) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // The call returns false and logs an error line naming the error code.
    EXPECT_FALSE(m_service.reportDispatcherFailure());
    std::ifstream in(m_root.path() / "log" / "Orbexd.log");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(" error ["), std::string::npos);
    EXPECT_NE(text.str().find("StartServiceCtrlDispatcher failed with err code "
                              "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT"),
              std::string::npos);
}

}  // namespace
