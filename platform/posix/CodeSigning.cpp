// Authenticode verification with osslsigncode against the trusted-root store under the state
// root, the signer's name read with OpenSSL from the signing certificate, and the store itself.
#include "platform/codesigning.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/privatefiles.h"
#include "platform/stores.h"
#include "platform/testing.h"

extern char** environ;

namespace orbex::platform {
namespace {

constexpr const char* kPemBegin = "-----BEGIN CERTIFICATE-----";

// Runs a program with arguments (no shell), returning its exit status and what it printed.
int runProgram(std::vector<std::string> args, std::string& output) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        output = std::string(args[0]) + " cannot be run";
        return -1;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The last common name of a certificate's subject, as Windows picks it for the signer's name;
// empty when the subject has none. Read from the name's entries, never from printed text.
std::string lastCommonName(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    int last = -1;
    for (int at = -1; (at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) >= 0;) {
        last = at;
    }
    if (last < 0) return {};
    unsigned char* utf8 = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
    if (length < 0) return {};
    std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    // A name with a null inside would compare as another name.
    return name.find('\0') == std::string::npos ? name : std::string();
}

// The common name of the certificate that made the file's (outer) signature: the signature is
// taken out with osslsigncode into a private folder and its signer found with OpenSSL. Empty
// when there is no single signer.
std::string signerName(const std::filesystem::path& file) {
    std::string folderName = (std::filesystem::temp_directory_path() / "orbex-sig-XXXXXX").string();
    if (::mkdtemp(folderName.data()) == nullptr) return {};
    const std::filesystem::path folder = folderName;
    const std::filesystem::path der = folder / "signature.der";
    std::string ignored;
    std::string name;
    if (runProgram(
            {"osslsigncode", "extract-signature", "-in", file.string(), "-out", der.string()},
            ignored) == 0) {
        std::ifstream in(der, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        if (PKCS7* signature = d2i_PKCS7(nullptr, &p, static_cast<long>(bytes.size()))) {
            if (PKCS7_type_is_signed(signature)) {
                STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(signature);
                STACK_OF(X509)* signers = PKCS7_get0_signers(signature, nullptr, 0);
                if (infos != nullptr && sk_PKCS7_SIGNER_INFO_num(infos) == 1 &&
                    signers != nullptr && sk_X509_num(signers) == 1) {
                    name = lastCommonName(sk_X509_value(signers, 0));
                }
                sk_X509_free(signers);
            }
            PKCS7_free(signature);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return name;
}

// What the report says is wrong, for the error text.
std::string failureReason(const std::string& report) {
    if (report.find("MISMATCH") != std::string::npos) {
        return "the file was changed after it was signed";
    }
    for (const char* known : {"MSI file has no signature", "no signature", "Signature mismatch",
                              "Failed to verify", "unable to get local issuer certificate",
                              "certificate verify", "Unrecognized file type"}) {
        const auto at = report.find(known);
        if (at != std::string::npos) {
            return report.substr(at, report.find('\n', at) - at);
        }
    }
    return "the signature does not verify";
}

}  // namespace

std::filesystem::path trustedRootStore() { return stateRoot() / "certstore" / "Root.pem"; }

bool addTrustedRoot(const std::filesystem::path& certificateFile, std::string& error) {
    std::ifstream in(certificateFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string pem;
    const auto append = [&pem](X509* certificate) {
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(out, certificate);
        char* data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        pem.append(data, static_cast<std::size_t>(size));
        BIO_free(out);
        X509_free(certificate);
    };
    if (bytes.find(kPemBegin) != std::string::npos) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            append(certificate);
        }
        BIO_free(bio);
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        if (X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) {
            append(certificate);
        }
    }
    if (pem.empty()) {
        error = "no certificate in " + certificateFile.string();
        return false;
    }
    DWORD folderError = 0;
    if (!createPrivateFolder(trustedRootStore().parent_path(), folderError)) {
        error = "cannot create the certificate store";
        return false;
    }
    std::ofstream store(trustedRootStore(), std::ios::app | std::ios::binary);
    store << pem;
    if (!store.flush()) {
        error = "cannot write the certificate store";
        return false;
    }
    return true;
}

SignatureCheck verifyFileSignature(const std::filesystem::path& file) {
    SignatureCheck check;
    std::error_code ec;
    if (!std::filesystem::exists(trustedRootStore(), ec)) {
        check.error = "no trusted root certificate is installed";
        return check;
    }
    std::string report;
    const int status = runProgram(
        {"osslsigncode", "verify", "-in", file.string(), "-CAfile", trustedRootStore().string()},
        report);
    check.valid = status == 0;
    if (check.valid) {
        check.signer = signerName(file);
    } else {
        check.error = status < 0 ? report : failureReason(report);
    }
    return check;
}

}  // namespace orbex::platform
