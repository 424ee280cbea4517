// The platform's code-signing verification of a signed file, for the upgrade package: WinTrust on
// Windows; on POSIX osslsigncode against the trusted-root store under the state root.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/win32.h"

namespace orbex::platform {

// The Authenticode verification of a signed file (no user interface).
struct SignatureCheck {
    bool valid = false;
    // False when the check came to no verdict: it ran out of time, was stopped, or could not
    // learn how the verifier ended (error says which).
    bool completed = true;
    // The signing certificate's subject name (its common name); empty when unsigned.
    std::string signer;
    // Why the signature is not valid: one line of plain text.
    std::string error;
};

// The error of a check that was stopped.
constexpr const char* kSignatureCheckStopped = "the signature check was stopped";

// What bounds one check. On POSIX the programs it runs (they fetch the revocation lists that the
// certificates name) are killed, with any process they started, once the time limit has passed
// or the stop event is set, and the check returns at once; they also end when the process that
// runs the check ends, however it ends. The Windows check runs in-process
// and uses no network (revocation is not checked, and URLs are read from the local cache only),
// so it ends by itself; a stop set before it begins keeps it from starting.
struct SignatureCheckLimits {
    std::chrono::seconds timeLimit{60};
    // A manual-reset event, or null for none.
    HANDLE stop = nullptr;
};

SignatureCheck verifyFileSignature(const std::filesystem::path& file,
                                   const SignatureCheckLimits& limits = {});

}  // namespace orbex::platform
