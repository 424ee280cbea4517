// WinVerifyTrust of a signed file without user interface, with the signer's name from the
// verified chain.
#include "platform/codesigning.h"

// The WinTrust headers need the base Windows headers before them.
// clang-format off
#include "platform/win32.h"
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

namespace orbex::platform {

SignatureCheck verifyFileSignature(const std::filesystem::path& file) {
    SignatureCheck check;
    const std::wstring path = file.wstring();
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    const LONG status = WinVerifyTrust(nullptr, &action, &data);
    check.valid = status == ERROR_SUCCESS;
    if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
        CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        CRYPT_PROVIDER_CERT* certificate =
            signer != nullptr ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (certificate != nullptr && certificate->pCert != nullptr) {
            char name[512] = {};
            CertGetNameStringA(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                               sizeof name);
            check.signer = name;
        }
    }
    if (!check.valid) {
        char text[512] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(status), 0, text, sizeof text, nullptr);
        check.error = text[0] != '\0' ? text : "WinVerifyTrust failed";
        while (!check.error.empty() && (check.error.back() == '\n' || check.error.back() == '\r')) {
            check.error.pop_back();
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return check;
}

}  // namespace orbex::platform
