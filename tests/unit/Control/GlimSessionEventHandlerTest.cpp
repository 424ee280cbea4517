// Needs the POSIX platform's test hooks. It logs users on through the session table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Control/PerformanceCounters.h"
#include "GlimSessionEventHandler.h"
#include "ModesFakes.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using corvisan::GlimSessionEventHandler;
namespace sessions = orbex::platform::sessions;

// Records each slot call as one string of verb and user, so a test compares the whole sequence of
// calls at once.
class FakeSlots : public SessionEventSlots {
public:
    void setLogonState(bool loggedOn, const std::string& user) override {
        calls.push_back(std::string(loggedOn ? "logon " : "logoff ") + user);
    }
    void setLockState(bool locked, const std::string& user) override {
        calls.push_back(std::string(locked ? "lock " : "unlock ") + user);
    }
    void onConsoleConnect(const std::string& user) override {
        calls.push_back("console connect " + user);
    }
    void onConsoleDisconnect(const std::string& user) override {
        calls.push_back("console disconnect " + user);
    }
    std::vector<std::string> calls;
};

class GlimSessionEventHandlerTest : public ModesFixture {
protected:
    // The handler must close every handle it opens; the count taken when the fixture was built
    // must be the count again at teardown.
    void TearDown() override { EXPECT_EQ(orbex::platform::openHandleCount(), m_handles); }

    // Fills only cbSize and the session id, and returns whatever onSessionChange answers.
    DWORD notify(GlimSessionEventHandler& handler, DWORD eventType, DWORD session) {
        WTSSESSION_NOTIFICATION notification{};
        notification.cbSize = sizeof notification;
        notification.dwSessionId = session;
        return handler.onSessionChange(eventType, &notification);
    }

    // Taken when the fixture is built, before any handler exists.
    std::size_t m_handles = orbex::platform::openHandleCount();
    FakeSlots m_slots;
};

// The constructor reports a user already logged on in session 1 as a logon, as DOMAIN/user, and
// logs the lookup once.
TEST_F(GlimSessionEventHandlerTest, UserAlreadyAtTheConsoleIsReportedAsALogon) {
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    GlimSessionEventHandler handler(m_slots);
    EXPECT_EQ(m_slots.calls, (std::vector<std::string>{"logon LAB/ann"}));
    EXPECT_EQ(count("GSI: Username ann domain LAB"), 1u);
}

// With no user logged on, the constructor calls no slot.
TEST_F(GlimSessionEventHandlerTest, NoConsoleSessionReportsNothing) {
    GlimSessionEventHandler handler(m_slots);
    EXPECT_TRUE(m_slots.calls.empty());
}

// Console connect and disconnect reach the slots but set no counter, while remote connect and
// disconnect set only User.RemoteConsole; the logon, lock, unlock and logoff events do both.
TEST_F(GlimSessionEventHandlerTest, EventsFillTheSlotsAndTheUserCounters) {
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    GlimSessionEventHandler handler(m_slots);
    // Drops the constructor's logon call so that only calls caused by events are compared.
    m_slots.calls.clear();
    PerformanceCounters& counters = PerformanceCounters::instance();

    const struct {
        DWORD event;
        const char* call;  // empty: the slots are not told
        const char* log;
        const char* counter;
        std::int32_t value;
    } cases[] = {
        {WTS_CONSOLE_CONNECT, "console connect LAB/ann", "WTS_CONSOLE_CONNECT sessionInfo LAB/ann",
         nullptr, 0},
        {WTS_CONSOLE_DISCONNECT, "console disconnect LAB/ann",
         "WTS_CONSOLE_DISCONNECT sessionInfo LAB/ann", nullptr, 0},
        {WTS_REMOTE_CONNECT, "", "WTS_REMOTE_CONNECT localConnectState 1", "User.RemoteConsole", 1},
        {WTS_REMOTE_DISCONNECT, "", "WTS_REMOTE_DISCONNECT localConnectState 1",
         "User.RemoteConsole", 0},
        {WTS_SESSION_LOGON, "logon LAB/ann", "WTS_SESSION_LOGON: LAB/ann", "User.LoggedOn", 1},
        {WTS_SESSION_LOCK, "lock LAB/ann", "WTS_SESSION_LOCK: LAB/ann", "User.Locked", 1},
        {WTS_SESSION_UNLOCK, "unlock LAB/ann", "WTS_SESSION_UNLOCK: LAB/ann", "User.Locked", 0},
        {WTS_SESSION_LOGOFF, "logoff LAB/ann", "WTS_SESSION_LOGOFF: LAB/ann", "User.LoggedOn", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        // Each counter starts at the opposite of its expected value (7 when 0 is expected, else
        // 0), so a match shows that the handler wrote it.
        if (c.counter != nullptr) counters.set(c.value == 0 ? 7 : 0, c.counter);
        m_slots.calls.clear();
        EXPECT_EQ(notify(handler, c.event, 1), static_cast<DWORD>(NO_ERROR));
        const std::vector<std::string> expected =
            *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{};
        EXPECT_EQ(m_slots.calls, expected);
        // The log keeps growing across the cases, so a count of one also shows that no event's
        // line was written twice.
        EXPECT_EQ(count(c.log), 1u);
        if (c.counter != nullptr) {
            EXPECT_EQ(counters.get(c.counter), c.value);
        }
    }
}

// Event codes 9, 10 and 0 return NO_ERROR, call no slot and log no WTS_ line.
TEST_F(GlimSessionEventHandlerTest, LaterEventTypesAreAnsweredWithoutAction) {
    ASSERT_TRUE(sessions::logon(1, L"LAB", L"ann", {}));
    GlimSessionEventHandler handler(m_slots);
    m_slots.calls.clear();
    const std::string before = log();
    for (DWORD event : {DWORD{9}, DWORD{10}, DWORD{0}}) {
        EXPECT_EQ(notify(handler, event, 1), static_cast<DWORD>(NO_ERROR));
    }
    EXPECT_TRUE(m_slots.calls.empty());
    // The search starts at the old length, so only text logged after the events is checked.
    EXPECT_EQ(log().find("WTS_", before.size()), std::string::npos);
}

// Session 0 has no user, so the token query fails and is logged; the console connect is then
// dropped, but the lock still reaches the slots with an empty name, and its log line ends right
// after the colon.
TEST_F(GlimSessionEventHandlerTest, SessionWithoutAUserGivesAnEmptyName) {
    GlimSessionEventHandler handler(m_slots);
    EXPECT_EQ(notify(handler, WTS_CONSOLE_CONNECT, 0), static_cast<DWORD>(NO_ERROR));
    EXPECT_TRUE(m_slots.calls.empty()) << "a console connect without a user is not passed on";
    EXPECT_EQ(count("WTSQueryUserToken fails error"), 1u);

    EXPECT_EQ(notify(handler, WTS_SESSION_LOCK, 0), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(m_slots.calls, (std::vector<std::string>{"lock "}));
    EXPECT_EQ(count("WTS_SESSION_LOCK: \r\n"), 1u) << "an empty name";
}

// The name is always the domain, a slash, then the user, so an empty domain leaves "/bob".
TEST_F(GlimSessionEventHandlerTest, MissingDomainGivesASlashBeforeTheUser) {
    ASSERT_TRUE(sessions::logon(2, L"", L"bob", {}));
    std::string name;
    ASSERT_TRUE(GlimSessionEventHandler::sessionUserName(2, name));
    EXPECT_EQ(name, "/bob");
}

}  // namespace
