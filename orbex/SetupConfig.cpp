/*
 * Keeps the wizard's record in step with the service's registry key and, when no address is
 * stored, with the older product's XML file. Text goes between the registry's wide strings and the
 * record's narrow fields one character per byte. A stored text with no narrow form is kept whole
 * in m_wideOnly and written back unchanged until a setter replaces it. Load reads the key and
 * marks the password as already encoded; Save encodes a password typed since, and
 * ImportLegacyConfig fills the record from the file and writes it at once through
 * SaveImportedValues.
 */
#include "SetupConfig.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "KwAgent/ChannelId.h"
#include "WinApi/win_registry.h"
#include "platform/keysecurity.h"
#include "platform/text.h"

namespace corvisan {
namespace {

constexpr const wchar_t* kMakerKey = L"Software\\Corvisan";
constexpr const wchar_t* kServiceKey = L"orbexd";
constexpr const wchar_t* kServiceKeyPath = L"Software\\Corvisan\\orbexd";
constexpr const char* kClaimId = "CLAIM";

// The older product's defaults for what its file leaves out.
constexpr std::int32_t kLegacyDetectType = 4;
constexpr std::int32_t kLegacyMaxCallDuration = 300;
constexpr std::int32_t kLegacyInactivityTimeout = 10;

// The key is opened anew for every operation, created when missing, so a load on a fresh machine
// leaves an empty service key behind; one made here is for SYSTEM and the Administrators alone
// from the start, as it will hold the stored password.
RegistryKey serviceKey() {
    RegistryKey maker(HKEY_LOCAL_MACHINE, kMakerKey);
    if (maker.isOpen()) orbex::platform::createAdminOnlyKey(maker.handle(), kServiceKey);
    return maker.subkey(kServiceKey);
}

// A save protects a key that someone else made, before the password goes into it.
RegistryKey serviceKeyForSave() {
    RegistryKey key = serviceKey();
    if (key.isOpen()) orbex::platform::restrictKeyToAdmins(key.handle());
    return key;
}

// Maps each wide character to the byte of the same value, so U+00E9 becomes 0xE9; a single
// character above U+00FF, such as U+0100, gives the whole text no narrow form.
std::optional<std::string> toNarrow(std::wstring_view wide) {
    std::string narrow;
    narrow.reserve(wide.size());
    for (const wchar_t c : wide) {
        if (static_cast<std::uint32_t>(c) > 0xFF) return std::nullopt;
        narrow += static_cast<char>(static_cast<unsigned char>(c));
    }
    return narrow;
}

// The inverse of toNarrow: each byte becomes the wide character of the same value, so any text
// toNarrow accepted comes back unchanged.
std::wstring toWide(std::string_view narrow) {
    std::wstring wide;
    wide.reserve(narrow.size());
    for (const char c : narrow) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

// On a text without a narrow form the field is left untouched.
bool assignNarrow(std::string& field, std::wstring_view text) {
    auto narrow = toNarrow(text);
    if (!narrow) return false;
    field = std::move(*narrow);
    return true;
}

void writeString(RegistryKey& key, const wchar_t* name, const std::string& text) {
    key.value(name).setWString(toWide(text));
}

// Negative numbers pass as their bit pattern: CB_ERR (-1) is written as 0xFFFFFFFF, which
// readNumber casts back to -1.
void writeDword(RegistryKey& key, const wchar_t* name, std::int32_t number) {
    key.value(name).setDword(static_cast<DWORD>(number));
}

// A missing value and one without a narrow form both read as empty.
std::string readString(RegistryKey& key, const wchar_t* name) {
    return toNarrow(key.value(name).getWString()).value_or(std::string());
}

// A missing value, or one that is no REG_DWORD, reads as 0.
std::int32_t readNumber(RegistryKey& key, const wchar_t* name) {
    RegistryValueIO value = key.value(name);
    return value.queryDword() ? static_cast<std::int32_t>(value.number()) : 0;
}

// The file's text (UTF-8) in the record's narrow form; a text with a character beyond U+00FF
// (or a malformed one) counts as absent.
std::string legacyText(const boost::property_tree::ptree& tree, const char* path) {
    const auto text = tree.get_optional<std::string>(path);
    if (!text) return {};
    return toNarrow(orbex::platform::fromUtf8(*text)).value_or(std::string());
}

// A decimal integer with an optional sign, blanks around it allowed, within 32 bits.
std::optional<std::int32_t> parseDecimal(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::nullopt;
    // Trims blanks at both ends; an empty or all-blank text was refused just above.
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    // std::from_chars takes no leading '+', so one is dropped first; it is kept when a '-'
    // follows, so "+-5" is refused rather than read as -5, and a lone "+" fails in from_chars.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Characters left after the digits, as in "12x", or a value beyond 32 bits refuse the whole
    // text.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// A missing entry and an unparsable one both give `absent`.
std::int32_t legacyNumber(const boost::property_tree::ptree& tree, const char* path,
                          std::int32_t absent) {
    const auto text = tree.get_optional<std::string>(path);
    if (!text) return absent;
    return parseDecimal(*text).value_or(absent);
}

// The four values the recording-mode radios stand for; any other value from the file falls back to
// the older default.
bool isKnownDetectType(std::int32_t type) {
    return type == 3 || type == 4 || type == 10 || type == 11;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// GetHost also sees a stored host without a narrow form, so such a host counts as present and no
// import runs.
SetupConfig::SetupConfig(std::wstring programPath) : m_programPath(std::move(programPath)) {
    Load();
    if (GetHost().empty()) ImportLegacyConfig();
}

SetupConfig::SetupConfig(const SetupConfig& other)
    : DetectType(other.DetectType),
      MaxCallDuration(other.MaxCallDuration),
      InactivityTimeout(other.InactivityTimeout),
      ClaimExistingChannel(other.ClaimExistingChannel),
      m_programPath(other.m_programPath),
      m_username(other.m_username),
      m_host(other.m_host),
      m_channelName(other.m_channelName),
      m_id(other.m_id),
      m_password(other.m_password),
      m_passwordIsStored(other.m_passwordIsStored),
      m_legacySerial(other.m_legacySerial),
      m_wideOnly(other.m_wideOnly) {}

void SetupConfig::Load() {
    RegistryKey key = serviceKey();
    // Cleared first so that kept wide values from an earlier load cannot be written back over what
    // this load reads.
    m_wideOnly.clear();
    m_host = loadText(key, L"Host");
    m_id = loadText(key, L"id");
    DetectType = readNumber(key, L"DetectType");
    m_username = loadText(key, L"Username");
    m_channelName = loadText(key, L"ChannelName");
    m_password = loadText(key, L"Password");
    // The Password value holds encoded text, so Save must not encode it again.
    m_passwordIsStored = true;
    MaxCallDuration = readNumber(key, L"MaxCallDuration");
    InactivityTimeout = readNumber(key, L"InactivityTimeout");
    ClaimExistingChannel = readNumber(key, L"ClaimExistingChannel");
}

// The kept value is recorded under its value name while the field stays empty, so GetHostA and
// GetIdA return empty for it.
std::string SetupConfig::loadText(RegistryKey& key, const wchar_t* name) {
    std::wstring wide = key.value(name).getWString();
    if (auto narrow = toNarrow(wide)) return std::move(*narrow);
    m_wideOnly[name] = std::move(wide);
    return {};
}

void SetupConfig::writeText(RegistryKey& key, const wchar_t* name, const std::string& field) const {
    const auto kept = m_wideOnly.find(std::wstring_view(name));
    key.value(name).setWString(kept != m_wideOnly.end() ? kept->second : toWide(field));
}

bool SetupConfig::assignText(const wchar_t* name, std::string& field, std::wstring_view text) {
    const auto kept = m_wideOnly.find(std::wstring_view(name));
    // Setting the text a kept value already shows changes nothing, so the wide value goes back out
    // unchanged. Any other text must narrow, and only then is the kept value dropped so that the
    // field is what gets written.
    if (kept != m_wideOnly.end() && kept->second == text) return true;
    if (!assignNarrow(field, text)) return false;
    if (kept != m_wideOnly.end()) m_wideOnly.erase(kept);
    return true;
}

std::wstring SetupConfig::shownText(const wchar_t* name, const std::string& field) const {
    const auto kept = m_wideOnly.find(std::wstring_view(name));
    return kept != m_wideOnly.end() ? kept->second : toWide(field);
}

std::string SetupConfig::encodedPassword() {
    std::string key;
    // A PasswordKey that is missing or fails isValidKey leaves the codec's current key in use.
    if (ReadRegString(L"PasswordKey", key) && kw::KWPwd::isValidKey(key)) {
        m_passwordCodec.setKey(key);
    }
    m_passwordCodec.encode(m_password);
    return m_passwordCodec.text();
}

void SetupConfig::Save() {
    // A password read by Load is written back as it stands; one typed or imported since then is
    // encoded.
    const std::string password = m_passwordIsStored ? m_password : encodedPassword();
    // GetId also sees a kept wide id, so only a record with no id at all is saved with the marker
    // "CLAIM".
    if (GetId().empty()) m_id = kClaimId;
    RegistryKey key = serviceKeyForSave();
    writeText(key, L"Host", m_host);
    writeText(key, L"Username", m_username);
    writeText(key, L"Password", password);
    writeText(key, L"id", m_id);
    writeDword(key, L"DetectType", DetectType);
    writeText(key, L"ChannelName", m_channelName);
    writeDword(key, L"MaxCallDuration", MaxCallDuration);
    writeDword(key, L"InactivityTimeout", InactivityTimeout);
    // Save never writes ClaimExistingChannel: SetClaimExistingChannel writes that value and
    // RestoreFrom removes it.
    writeDword(key, L"UseRecorderTime", 0);
}

// Uses writeString, not writeText, so no kept wide value is consulted; ImportLegacyConfig drops
// the three it replaces first. The id and channel name are not written, and an empty imported
// password writes nothing, so a stored Password value stays.
void SetupConfig::SaveImportedValues() {
    RegistryKey key = serviceKeyForSave();
    writeString(key, L"Username", m_username);
    writeString(key, L"Host", m_host);
    writeString(key, L"LegacySerial", m_legacySerial);
    // The older file keeps the password in the clear; the registry never does.
    if (!m_password.empty()) writeString(key, L"Password", encodedPassword());
    writeDword(key, L"DetectType", DetectType);
    writeDword(key, L"MaxCallDuration", MaxCallDuration);
    writeDword(key, L"InactivityTimeout", InactivityTimeout);
    writeDword(key, L"NeedUpgrade", 1);
}

// Strips the file name and one folder: for C:\Root\bin\app.exe the folder end is the separator
// before app.exe and the root end the one before bin, giving C:\Root\etc\channelConfig.xml. A path
// with fewer than two separators, such as app.exe or bin\app.exe, gives none.
std::wstring SetupConfig::legacyConfigPath() const {
    const std::wstring& program = m_programPath;
    const auto folderEnd = std::find_if(program.rbegin(), program.rend(), isSeparator);
    if (folderEnd == program.rend()) return {};
    const auto rootEnd = std::find_if(std::next(folderEnd), program.rend(), isSeparator);
    if (rootEnd == program.rend()) return {};
    // The separator found before the folder is reused, so a path written with '/' keeps '/'.
    const wchar_t separator = *rootEnd;
    // rootEnd.base() points just past that separator, so std::prev lands on the separator itself
    // and the copy stops before it.
    std::wstring path(program.begin(), std::prev(rootEnd.base()));
    path += separator;
    path += L"etc";
    path += separator;
    path += L"channelConfig.xml";
    // The older product's paths never exceeded MAX_PATH with their terminator.
    if (path.size() >= MAX_PATH) return {};
    return path;
}

void SetupConfig::ImportLegacyConfig() {
    const std::wstring path = legacyConfigPath();
    if (path.empty()) return;
    // A missing or unreadable file leaves the record as Load left it and writes nothing.
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    if (!file) return;
    std::stringstream content;
    content << file.rdbuf();

    boost::property_tree::ptree tree;
    try {
        // Reads no external entity and no document type: the file's text is all there is.
        boost::property_tree::read_xml(content, tree);
    } catch (const boost::property_tree::xml_parser_error&) {
        // A malformed file reads as empty: every text below becomes empty and every number its
        // older default, and the import is still saved.
        tree.clear();
    }
    // Dropping the kept wide values makes the imported texts the ones the getters show and the
    // save writes.
    for (const wchar_t* name : {L"Username", L"Host", L"Password"}) {
        m_wideOnly.erase(name);
    }
    m_username = legacyText(tree, "channel.username");
    m_host = legacyText(tree, "channel.location");
    m_legacySerial = legacyText(tree, "channel.serial");
    m_password = legacyText(tree, "channel.password");
    // The file's password is clear text, so a later Save encodes it.
    m_passwordIsStored = false;
    DetectType = legacyNumber(tree, "channel.call.detecttype", kLegacyDetectType);
    if (!isKnownDetectType(DetectType)) DetectType = kLegacyDetectType;
    // Unlike DetectType, the two limits are taken as the file gives them, without a range check.
    MaxCallDuration = legacyNumber(tree, "channel.call.maxduration", kLegacyMaxCallDuration);
    InactivityTimeout =
        legacyNumber(tree, "channel.call.inactivitytimeout", kLegacyInactivityTimeout);
    SaveImportedValues();
}

void SetupConfig::SetClaimExistingChannel() {
    RegistryKey key = serviceKey();
    // Written to the key at once, independent of Save, and the field is set to match.
    writeDword(key, L"ClaimExistingChannel", 1);
    ClaimExistingChannel = 1;
}

bool SetupConfig::DeleteAll(DWORD& error) {
    error = ERROR_SUCCESS;
    const LSTATUS keyResult = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kServiceKeyPath);
    // A key that is already missing counts as deleted.
    if (keyResult != ERROR_SUCCESS && keyResult != ERROR_FILE_NOT_FOUND) {
        error = static_cast<DWORD>(keyResult);
    }
    const std::wstring file = legacyConfigPath();
    // A file left behind would be imported again at the next reload.
    if (!file.empty() && !DeleteFileW(file.c_str())) {
        const DWORD fileError = GetLastError();
        // When both deletions fail, the key's error is the one reported; a missing file or folder
        // counts as deleted.
        if (fileError != ERROR_FILE_NOT_FOUND && fileError != ERROR_PATH_NOT_FOUND &&
            error == ERROR_SUCCESS) {
            error = fileError;
        }
    }
    // The record is cleared even when a deletion failed.
    Clear();
    return error == ERROR_SUCCESS;
}

void SetupConfig::RestoreFrom(const SetupConfig* saved) {
    if (saved == nullptr) return;
    // GetId also counts a kept wide id as present.
    if (!saved->GetId().empty()) {
        m_wideOnly = saved->m_wideOnly;
        m_username = saved->m_username;
        m_host = saved->m_host;
        m_channelName = saved->m_channelName;
        m_id = saved->m_id;
        m_password = saved->m_password;
        m_passwordIsStored = saved->m_passwordIsStored;
        DetectType = saved->DetectType;
        MaxCallDuration = saved->MaxCallDuration;
        InactivityTimeout = saved->InactivityTimeout;
        // Save writes the restored fields, encoding the password unless the copy held the stored
        // text.
        Save();
        ClaimExistingChannel = 0;
    } else {
        // Removes every value Save writes except UseRecorderTime, then clears the record.
        for (const wchar_t* name : {L"Username", L"Host", L"Password", L"id", L"DetectType",
                                    L"ChannelName", L"InactivityTimeout", L"MaxCallDuration"}) {
            DeleteRegValue(name);
        }
        Clear();
    }
    // Both branches end with ClaimExistingChannel removed from the key.
    DeleteRegValue(L"ClaimExistingChannel");
}

// Empty and the claim marker count as numeric; otherwise one non-digit is enough, so "12a" gives
// true and "123" false. A kept wide id leaves m_id empty and so gives false.
bool SetupConfig::HasNonNumericId() const {
    if (m_id.empty() || m_id == kClaimId) return false;
    return !std::all_of(m_id.begin(), m_id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SetupConfig::HasUsableStoredId() const {
    std::string id;
    DWORD claimExisting = 0;
    // Reads the key, not the record; a missing ClaimExistingChannel is passed as 0.
    ReadRegString(L"id", id);
    ReadRegDword(L"ClaimExistingChannel", claimExisting);
    // No id at all is nothing granted.
    return !id.empty() && ChannelId::isUsable(id, claimExisting);
}

void SetupConfig::Clear() {
    m_username.clear();
    m_host.clear();
    m_channelName.clear();
    m_id.clear();
    m_password.clear();
    m_passwordIsStored = false;
    m_wideOnly.clear();
    // DetectType 0 is no radio's value, so Check shows Off for it; -1 in the three numbers is the
    // value the lists give when nothing is selected.
    DetectType = 0;
    MaxCallDuration = -1;
    InactivityTimeout = -1;
    ClaimExistingChannel = -1;
}

bool SetupConfig::SetUsername(std::wstring_view text) {
    return assignText(L"Username", m_username, text);
}
bool SetupConfig::SetHost(std::wstring_view text) { return assignText(L"Host", m_host, text); }
bool SetupConfig::SetId(std::wstring_view text) { return assignText(L"id", m_id, text); }
bool SetupConfig::SetChannelName(std::wstring_view text) {
    return assignText(L"ChannelName", m_channelName, text);
}
bool SetupConfig::SetPassword(std::wstring_view text) {
    // A typed password always replaces the stored one, even when it reads the same.
    if (!assignNarrow(m_password, text)) return false;
    // Erasing the kept wide password and clearing the stored flag make Save encode this text.
    m_wideOnly.erase(L"Password");
    m_passwordIsStored = false;
    return true;
}

// Each getter shows the kept wide value when there is one, else the field widened byte by byte.
std::wstring SetupConfig::GetUsername() const { return shownText(L"Username", m_username); }
std::wstring SetupConfig::GetHost() const { return shownText(L"Host", m_host); }
std::wstring SetupConfig::GetId() const { return shownText(L"id", m_id); }
std::wstring SetupConfig::GetChannelName() const {
    return shownText(L"ChannelName", m_channelName);
}
// The narrow fields as they stand, empty for a value kept only in wide form.
std::string SetupConfig::GetHostA() const { return m_host; }
std::string SetupConfig::GetIdA() const { return m_id; }

bool SetupConfig::ReadRegString(const wchar_t* valueName, std::string& text) const {
    RegistryKey key = serviceKey();
    text = key.isOpen() ? readString(key, valueName) : std::string();
    return key.isOpen();
}

bool SetupConfig::ReadRegDword(const wchar_t* valueName, DWORD& value) const {
    RegistryKey key = serviceKey();
    RegistryValueIO io = key.value(valueName);
    // Unlike ReadRegString, a key that could not be opened is not told apart from a missing value.
    const bool found = io.queryDword();
    value = found ? io.number() : 0;
    return found;
}

void SetupConfig::DeleteRegValue(const wchar_t* valueName) {
    RegistryKey key = serviceKey();
    key.value(valueName).remove();
}

std::wstring SetupConfig::ownProgramPath() {
    // Long paths reach 32767 characters; a path cut short would point at the wrong folder.
    std::vector<wchar_t> buffer(32768);
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    // A length equal to the buffer size means the path was cut short.
    if (length == 0 || length >= size) return {};
    return std::wstring(buffer.data(), length);
}

}  // namespace corvisan
