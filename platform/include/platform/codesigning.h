// The platform's code-signing verification of a signed file, for the upgrade package: WinTrust on
// Windows; on POSIX osslsigncode against the trusted-root store under the state root.
#pragma once

#include <filesystem>
#include <string>

namespace orbex::platform {

// The Authenticode verification of a signed file (no user interface).
struct SignatureCheck {
    bool valid = false;
    // The signing certificate's subject name (its common name); empty when unsigned.
    std::string signer;
    // Why the signature is not valid.
    std::string error;
};
SignatureCheck verifyFileSignature(const std::filesystem::path& file);

}  // namespace orbex::platform
