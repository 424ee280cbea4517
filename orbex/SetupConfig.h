// The wizard's working copy of the service's channel identity and call limits, read from and
// written to the service key "Software\Corvisan\orbexd". One record is owned by the main dialog
// and shared by pointer with the pages; only the dialog's thread uses it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/KWPwd.h"
#include "platform/win32.h"

namespace corvisan {

class RegistryKey;

class SetupConfig {
public:
    // programPath: the wizard's own program file; the older product's configuration lies at
    // <programPath's folder's parent>\etc\channelConfig.xml. Loads the record, then imports the
    // older configuration when no recorder address is stored.
    explicit SetupConfig(std::wstring programPath = ownProgramPath());
    // Texts and numbers; the copy's codec starts zeroed.
    SetupConfig(const SetupConfig& other);
    SetupConfig& operator=(const SetupConfig&) = delete;

    void Load();
    // Writes the record; the password is encoded unless it is the stored text a load read.
    void Save();
    // The write that ends an import of the older configuration.
    void SaveImportedValues();
    void ImportLegacyConfig();
    void SetClaimExistingChannel();
    // Deletes the service key with whatever lies under it and the older configuration file, then
    // clears the record. False, with the Windows error code, when either could not be deleted
    // (what is not there counts as deleted).
    bool DeleteAll(DWORD& error);
    // Writes back a copy taken before the pages changed the record, or removes what the pages
    // wrote when the copy held no id; nullptr does nothing.
    void RestoreFrom(const SetupConfig* saved);
    bool HasNonNumericId() const;
    // Whether the service key now holds a channel id the service can log in with (not empty): a
    // claim, reclaim or migration has ended in a grant, whatever this record says.
    bool HasUsableStoredId() const;
    void Clear();

    // Setters from the pages' wide text: false, and the field unchanged, when a character lies
    // above U+00FF (it has no narrow form). A stored value without a narrow form is shown by the
    // getters as it stands; setting the same text again keeps it unchanged.
    bool SetUsername(std::wstring_view text);
    bool SetHost(std::wstring_view text);
    bool SetId(std::wstring_view text);
    bool SetPassword(std::wstring_view text);
    bool SetChannelName(std::wstring_view text);
    std::wstring GetUsername() const;
    std::wstring GetHost() const;
    std::wstring GetId() const;
    std::wstring GetChannelName() const;
    std::string GetHostA() const;
    std::string GetIdA() const;

    // True when the service key could be opened; text empty when the value is missing or no
    // REG_SZ.
    bool ReadRegString(const wchar_t* valueName, std::string& text) const;
    // True with the number; false and 0 when the value is missing or no REG_DWORD.
    bool ReadRegDword(const wchar_t* valueName, DWORD& value) const;
    void DeleteRegValue(const wchar_t* valueName);

    // Read and written directly by the pages.
    std::int32_t DetectType = 0;
    std::int32_t MaxCallDuration = 0;
    std::int32_t InactivityTimeout = 0;
    std::int32_t ClaimExistingChannel = 0;

    // GetModuleFileNameW of the program; empty when it does not fit a long path.
    static std::wstring ownProgramPath();

private:
    // The older configuration's path, empty when the program path does not allow one.
    std::wstring legacyConfigPath() const;
    // Encodes the typed password under the key the service key names, if any.
    std::string encodedPassword();
    // A text value of the service key into its field; one without a narrow form is kept whole.
    std::string loadText(RegistryKey& key, const wchar_t* name);
    // Writes the field, or the kept stored value while the field has not been set since.
    void writeText(RegistryKey& key, const wchar_t* name, const std::string& field) const;
    bool assignText(const wchar_t* name, std::string& field, std::wstring_view text);
    std::wstring shownText(const wchar_t* name, const std::string& field) const;

    const std::wstring m_programPath;
    std::string m_username;
    std::string m_host;
    std::string m_channelName;
    std::string m_id;
    std::string m_password;
    // True while m_password is the stored (already encoded) text a load read.
    bool m_passwordIsStored = false;
    std::string m_legacySerial;
    // Stored texts without a narrow form (a character above U+00FF), by value name: a load that
    // narrowed them to nothing would have the next save write them back empty.
    std::map<std::wstring, std::wstring, std::less<>> m_wideOnly;
    kw::KWPwd m_passwordCodec;
};

}  // namespace corvisan
