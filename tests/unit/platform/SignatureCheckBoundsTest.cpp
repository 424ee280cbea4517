// Needs the POSIX platform's test hooks. It puts a stand-in osslsigncode first on the PATH, looks
// for the processes it started in /proc, and sets how this process treats its children's exits.
//
// The bounds of the POSIX signature check: its programs run out of time or are stopped, and are
// killed with what they started; a program that has exited is not waited for because something
// it started holds its output; the verifier's exit status is read however this process treats
// its children's exits, and an end not learned leaves the check without a verdict; neither the
// verifier nor its supervisor holds this process's descriptors; and the error of a failed check
// is the verifier's error line, as one line of plain text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "SignalSetting.h"
#include "TempPlatformRoot.h"
#include "platform/codesigning.h"
#include "platform/stores.h"
#include "platform/win32.h"

namespace {

namespace fs = std::filesystem;
using orbex::platform::SignatureCheck;
using orbex::platform::SignatureCheckLimits;
using orbex::platform::test::SignalSetting;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A handler of the child signal as many programs have one: it collects every child that ended.
void collectEveryChild(int) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// From now on the calling thread (and what it starts) finds every wait for a child by its pidfd
// failing as such a wait fails once another waiter has taken the child's exit status.
bool pidfdWaitsFindNoChild() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_waitid, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, P_PIDFD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ECHILD),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class SignatureCheckBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(orbex::platform::trustedRootStore().parent_path());
        std::ofstream(orbex::platform::trustedRootStore()) << "read by the real verifier only";
        fs::create_directories(m_bin);
        const char* path = std::getenv("PATH");
        m_path = path != nullptr ? path : "";
        orbex::platform::setTestEnvironment("PATH", (m_bin.string() + ":" + m_path).c_str());
    }
    void TearDown() override { orbex::platform::setTestEnvironment("PATH", m_path.c_str()); }

    // The stand-in verifier: a shell script with this body.
    void verifier(const std::string& body) {
        const fs::path script = m_bin / "osslsigncode";
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    // A body that starts a process holding the verifier's output, and writes both process ids
    // into files of the run's own name.
    std::string startsAHolder(const std::string& run) const {
        return "sleep 300 & echo $! > '" + (m_root.path() / (run + ".holder")).string() +
               "'\necho $$ > '" + (m_root.path() / (run + ".verifier")).string() + "'\n";
    }
    SignatureCheck check(const SignatureCheckLimits& limits = {}) const {
        return orbex::platform::verifyFileSignature(m_root.path() / "package.msi", limits);
    }
    // Whether the process whose id the file holds has ended: gone, or a zombie not yet collected
    // by whoever inherited it.
    static bool ended(const fs::path& pidFile) {
        const std::string pid = readText(pidFile);
        if (pid.empty()) return false;
        const std::string stat = readText("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
        const auto close = stat.rfind(") ");
        return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
    }
    // Waits, with a bound, until the verifier and the process it started in the named run have
    // ended: a killed process ends a moment after the signal.
    bool startedProcessesEnded(const std::string& run) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended(m_root.path() / (run + ".verifier")) ||
               !ended(m_root.path() / (run + ".holder"))) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    orbex::platform::test::TempPlatformRoot m_root;
    fs::path m_bin = m_root.path() / "bin";
    std::string m_path;
};

TEST_F(SignatureCheckBoundsTest, ProgramsPastTheTimeLimitAreKilledWithWhatTheyStarted) {
    struct Case {
        const char* name;
        std::string body;
    };
    for (const Case& c : {Case{"verify", startsAHolder("verify") + "sleep 300"},
                          // The limit is the check's, both programs together.
                          Case{"signer", "[ \"$1\" = verify ] && exit 0\n" +
                                             startsAHolder("signer") + "sleep 300"}}) {
        SCOPED_TRACE(c.name);
        verifier(c.body);
        const SignatureCheck result = check({std::chrono::seconds(2)});
        EXPECT_FALSE(result.valid);
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(result.signer, "");
        EXPECT_EQ(result.error, "the signature check did not end within 2 s");
        EXPECT_TRUE(startedProcessesEnded(c.name));
    }
}

TEST_F(SignatureCheckBoundsTest, StopEndsTheCheckAtOnceAndAStopSetBeforeKeepsItFromStarting) {
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stop, nullptr);
    verifier(startsAHolder("stopped") + "sleep 300");
    std::thread stopper([&] {
        // Once the verifier runs, holder and all.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readText(m_root.path() / "stopped.verifier").empty() &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        SetEvent(stop);
    });
    const SignatureCheck stopped = check({std::chrono::seconds(120), stop});
    stopper.join();
    EXPECT_FALSE(stopped.valid);
    EXPECT_FALSE(stopped.completed);
    EXPECT_EQ(stopped.error, orbex::platform::kSignatureCheckStopped);
    EXPECT_TRUE(startedProcessesEnded("stopped"));

    verifier(startsAHolder("not-started") + "sleep 300");
    const SignatureCheck notStarted = check({std::chrono::seconds(120), stop});
    EXPECT_FALSE(notStarted.completed);
    EXPECT_EQ(notStarted.error, orbex::platform::kSignatureCheckStopped);
    EXPECT_FALSE(fs::exists(m_root.path() / "not-started.verifier"));
    CloseHandle(stop);
}

// The verifier has exited; a process it left behind holds its output open until it is killed.
TEST_F(SignatureCheckBoundsTest, ExitedVerifierIsNotWaitedForAndWhatItStartedIsKilled) {
    verifier(startsAHolder("exited") + "echo 'Signature verification: failed' >&2\nexit 1");
    const SignatureCheck result = check({std::chrono::seconds(120)});
    EXPECT_TRUE(result.completed);
    EXPECT_FALSE(result.valid);
    EXPECT_EQ(result.error, "Signature verification: failed");
    EXPECT_TRUE(startedProcessesEnded("exited"));
}

// However this process treats its children's exits, the check reads how its verifier ended: a
// status that the kernel discarded, or that a handler collected, would read as a pass.
TEST_F(SignatureCheckBoundsTest, VerifiersExitIsReadHoweverThisProcessTreatsChildExits) {
    struct Treatment {
        const char* name;
        void (*handler)(int);
        int flags;
    };
    const Treatment treatments[] = {
        {"kept", SIG_DFL, 0},
        {"discarded: the child signal ignored", SIG_IGN, 0},
        {"discarded: no zombies kept", SIG_DFL, SA_NOCLDWAIT},
        {"collected by a handler", &collectEveryChild, SA_RESTART},
    };
    const fs::path code = m_root.path() / "code";
    verifier("[ \"$1\" = verify ] && exit \"$(cat '" + code.string() + "')\"\nexit 1");
    for (const Treatment& t : treatments) {
        SCOPED_TRACE(t.name);
        const SignalSetting setting(SIGCHLD, t.handler, t.flags);
        for (const int exitCode : {0, 1}) {
            SCOPED_TRACE(exitCode);
            std::ofstream(code) << exitCode;
            const SignatureCheck result = check();
            EXPECT_TRUE(result.completed);
            EXPECT_EQ(result.valid, exitCode == 0);
            EXPECT_EQ(result.error, exitCode == 0 ? "" : "the signature does not verify");
        }
    }
}

// How the verifier ended is not learned: the check has no verdict, and a verifier that exited 0
// is no pass.
TEST_F(SignatureCheckBoundsTest, VerifierWhoseExitIsNotLearnedGivesNoVerdict) {
    struct Case {
        const char* name;
        // Whether another waiter of this process takes the exit of the verifier's supervisor,
        // whose process id the verifier writes into the file "supervisor".
        bool taken;
        std::string body;
    };
    const fs::path supervisor = m_root.path() / "supervisor";
    const Case cases[] = {
        {"another waiter took the supervisor's exit", true,
         "echo $PPID > '" + supervisor.string() + "'\nexit 0"},
        {"the supervisor ended without the verifier's", false, "kill -KILL $PPID\nexit 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        verifier(c.body);
        bool filtered = !c.taken;
        SignatureCheck result;
        std::thread([&] {
            if (c.taken) filtered = pidfdWaitsFindNoChild();
            if (filtered) result = check();
        }).join();
        ASSERT_TRUE(filtered);
        EXPECT_FALSE(result.valid);
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(result.error,
                  "the signature check could not be completed: the exit status of osslsigncode "
                  "was not collected");
        if (c.taken) {
            // Here this test is the other waiter.
            const std::string pid = readText(supervisor);
            ASSERT_FALSE(pid.empty());
            siginfo_t info{};
            EXPECT_EQ(waitid(P_PID, static_cast<id_t>(std::stoi(pid)), &info, WEXITED | __WALL), 0);
        }
    }
}

// Neither the verifier nor its supervisor holds a descriptor of this process: a socket closed here
// stays closed for its peer while a check runs.
TEST_F(SignatureCheckBoundsTest, VerifierAndItsSupervisorHoldNoneOfThisProcesssDescriptors) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int held = fcntl(ends[1], F_DUPFD, 100);  // not closed on exec
    ASSERT_GE(held, 100);
    const fs::path own = m_root.path() / "verifier.fds";
    const fs::path supervisor = m_root.path() / "supervisor.fds";
    verifier("ls /proc/$$/fd > '" + own.string() + "'\nls /proc/$PPID/fd > '" +
             supervisor.string() + "'\nexit 1");
    check();
    close(held);
    close(ends[1]);
    close(ends[0]);
    const std::string verifierFds = readText(own);
    ASSERT_FALSE(verifierFds.empty());
    EXPECT_EQ(verifierFds.find(std::to_string(held) + "\n"), std::string::npos) << verifierFds;
    // The supervisor: the verifier's input, output and error output, and where it reports the
    // verifier's end.
    std::istringstream listed(readText(supervisor));
    std::set<int> supervisorFds{std::istream_iterator<int>(listed), std::istream_iterator<int>()};
    ASSERT_EQ(supervisorFds.size(), 4u);
    EXPECT_EQ(std::set<int>(supervisorFds.begin(), std::next(supervisorFds.begin(), 3)),
              (std::set<int>{0, 1, 2}));
    EXPECT_EQ(supervisorFds.count(held), 0u);
}

TEST_F(SignatureCheckBoundsTest, ErrorIsTheVerifiersFirstErrorLineAsPlainText) {
    struct Case {
        const char* name;
        std::string output;
        std::string errors;
        std::string error;
    };
    const Case cases[] = {
        {"first error line, warnings and blank lines aside", "Signer's certificate: ...\n",
         "Warning: a stream is missing\n\n  Unsupported Signer's certificate purpose "
         "XKU_CODE_SIGN\nFailed\n",
         "Unsupported Signer's certificate purpose XKU_CODE_SIGN"},
        {"control characters become spaces", "",
         std::string("HTTP failure:\tFailed\x1b[31m to get\x7f data\r\x85 from x\n"),
         std::string("HTTP failure: Failed [31m to get  data   from x")},
        {"an OpenSSL queue line gives its data", "",
         "40C0B70AF37F0000:error:10800075:PKCS7 routines:PKCS7_verify:certificate verify "
         "error:../crypto/pkcs7/pk7_smime.c:291:Verify error: unable to get local issuer "
         "certificate\n",
         "Verify error: unable to get local issuer certificate"},
        {"or its reason without data", "",
         "40C0B70AF37F0000:error:10000067:BIO routines:conn_state:connect "
         "error:../crypto/bio/bss_conn.c:217:\n",
         "connect error"},
        {"a changed file by the digest mismatch",
         "Calculated DigitalSignature : 26B5     MISMATCH!!!\n", "Signature verification: failed\n",
         "the file was changed after it was signed"},
        {"no error line", "Failed\n", "", "the signature does not verify"},
        {"a long line is cut", "", std::string(300, 'x') + "\n", std::string(200, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(m_root.path() / "output", std::ios::binary) << c.output;
        std::ofstream(m_root.path() / "errors", std::ios::binary) << c.errors;
        verifier("cat '" + (m_root.path() / "output").string() + "'\ncat '" +
                 (m_root.path() / "errors").string() + "' >&2\nexit 1");
        const SignatureCheck result = check();
        EXPECT_TRUE(result.completed);
        EXPECT_FALSE(result.valid);
        EXPECT_EQ(result.error, c.error);
    }
}

}  // namespace
