// WinVerifyTrust of a signed file without user interface and without the network, with the
// signer's name read from the subject of the verified signing certificate.
#include "platform/codesigning.h"

// The WinTrust headers need the base Windows headers before them.
// clang-format off
#include "platform/win32.h"
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <string>

namespace orbex::platform {
namespace {

// The last common name of the certificate's subject, in UTF-8; empty when it has none. Read from
// the decoded subject itself: the display-name calls fall back to other attributes or the
// alternative names when there is no common name.
std::string lastCommonName(PCCERT_CONTEXT certificate) {
    CERT_NAME_INFO* name = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_NAME,
                             certificate->pCertInfo->Subject.pbData,
                             certificate->pCertInfo->Subject.cbData, CRYPT_DECODE_ALLOC_FLAG,
                             nullptr, &name, &size)) {
        return {};
    }
    const CERT_RDN_ATTR* last = nullptr;
    for (DWORD r = 0; r < name->cRDN; ++r) {
        for (DWORD a = 0; a < name->rgRDN[r].cRDNAttr; ++a) {
            const CERT_RDN_ATTR& attribute = name->rgRDN[r].rgRDNAttr[a];
            if (std::string(attribute.pszObjId) == szOID_COMMON_NAME) last = &attribute;
        }
    }
    std::string utf8;
    if (last != nullptr) {
        const DWORD length = CertRDNValueToStrW(
            last->dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&last->Value), nullptr, 0);
        std::wstring text(length, L'\0');
        CertRDNValueToStrW(last->dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&last->Value),
                           text.data(), length);
        text.resize(length > 0 ? length - 1 : 0);
        // A name with a null inside would compare as another name.
        if (text.find(L'\0') == std::wstring::npos && !text.empty()) {
            const int bytes =
                WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
            utf8.resize(static_cast<std::size_t>(bytes));
            WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                                bytes, nullptr, nullptr);
        }
    }
    LocalFree(name);
    return utf8;
}

}  // namespace

SignatureCheck verifyFileSignature(const std::filesystem::path& file,
                                   const SignatureCheckLimits& limits) {
    SignatureCheck check;
    if (limits.stop != nullptr && WaitForSingleObject(limits.stop, 0) == WAIT_OBJECT_0) {
        check.completed = false;
        check.error = kSignatureCheckStopped;
        return check;
    }
    const std::wstring path = file.wstring();
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // In-process, so it cannot be killed: it must not wait on the network. No revocation list is
    // fetched, and chain building reads URLs from the local cache only.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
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
            check.signer = lastCommonName(certificate->pCert);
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
