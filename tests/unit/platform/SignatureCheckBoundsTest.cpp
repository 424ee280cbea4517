// Needs the POSIX platform's test hooks. It puts a stand-in osslsigncode first on the PATH and
// looks for the processes it started in /proc.
//
// The bounds of the POSIX signature check: its programs run out of time or are stopped, and are
// killed with what they started; a program that has exited is not waited for because something
// it started holds its output; and the error of a failed check is the verifier's error line, as
// one line of plain text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TempPlatformRoot.h"
#include "platform/codesigning.h"
#include "platform/stores.h"
#include "platform/win32.h"

namespace {

namespace fs = std::filesystem;
using orbex::platform::SignatureCheck;
using orbex::platform::SignatureCheckLimits;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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
    // A body that starts a process holding the verifier's output, and writes both process ids.
    std::string startsAHolder() const {
        return "sleep 300 & echo $! > '" + (m_root.path() / "holder").string() + "'\necho $$ > '" +
               (m_root.path() / "verifier").string() + "'\n";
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
    // Waits, with a bound, until the verifier and the process it started have ended: a killed
    // process ends a moment after the signal.
    bool startedProcessesEnded() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended(m_root.path() / "verifier") || !ended(m_root.path() / "holder")) {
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
    for (const Case& c :
         {Case{"verify", startsAHolder() + "sleep 300"},
          // The limit is the check's, both programs together.
          Case{"signer", "[ \"$1\" = verify ] && exit 0\n" + startsAHolder() + "sleep 300"}}) {
        SCOPED_TRACE(c.name);
        verifier(c.body);
        const SignatureCheck result = check({std::chrono::seconds(2)});
        EXPECT_FALSE(result.valid);
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(result.signer, "");
        EXPECT_EQ(result.error, "the signature check did not end within 2 s");
        EXPECT_TRUE(startedProcessesEnded());
    }
}

TEST_F(SignatureCheckBoundsTest, StopEndsTheCheckAtOnceAndAStopSetBeforeKeepsItFromStarting) {
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stop, nullptr);
    verifier(startsAHolder() + "sleep 300");
    std::thread stopper([&] {
        // Once the verifier runs, holder and all.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readText(m_root.path() / "verifier").empty() &&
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
    EXPECT_TRUE(startedProcessesEnded());

    fs::remove(m_root.path() / "verifier");
    const SignatureCheck notStarted = check({std::chrono::seconds(120), stop});
    EXPECT_FALSE(notStarted.completed);
    EXPECT_EQ(notStarted.error, orbex::platform::kSignatureCheckStopped);
    EXPECT_FALSE(fs::exists(m_root.path() / "verifier"));
    CloseHandle(stop);
}

// The verifier has exited; a process it left behind holds its output open until it is killed.
TEST_F(SignatureCheckBoundsTest, ExitedVerifierIsNotWaitedForAndWhatItStartedIsKilled) {
    verifier(startsAHolder() + "echo 'Signature verification: failed' >&2\nexit 1");
    const SignatureCheck result = check({std::chrono::seconds(120)});
    EXPECT_TRUE(result.completed);
    EXPECT_FALSE(result.valid);
    EXPECT_EQ(result.error, "Signature verification: failed");
    EXPECT_TRUE(startedProcessesEnded());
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
