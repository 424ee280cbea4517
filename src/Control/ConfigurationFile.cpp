/*
 * Loads and saves the service's settings as registry values under the maker's key and its service
 * subkey. Each read or write opens a fresh subkey and value object through the helpers in the
 * anonymous namespace. load() reads the channel record first, and reads the quality block only
 * after the channel record loaded. save() writes the mode, limits, flags and quality block back as
 * REG_DWORD, and copies RemoveWallpaper to the helper's settings key.
 */
#include "Control/ConfigurationFile.h"

#include <stdexcept>

#include "WinApi/win_registry.h"
#include "logging/FileLog.h"

using corvisan::RegistryKey;
using corvisan::RegistryValueIO;

namespace {

// The block limit used when MaxBlocksInMemory is missing or is not a REG_DWORD.
constexpr std::uint32_t kDefaultMaxBlocksInMemory = 100000;
// The quality read's error report carries this tag wherever the statement stands.
constexpr const char* kQualityReadTag = "ConfigurationFile[142]";

// The maker's key, as the runtime state's settings key holds it: created when missing, flushed
// when created.
RegistryKey settingsKey() {
    RegistryKey key(HKEY_LOCAL_MACHINE, ConfigurationFile::kMachineKeyPath);
    key.setFlushAfterChange(true);
    return key;
}

// Every access goes through a fresh subkey and value object, so one failure spoils no other.
RegistryValueIO serviceValue(const RegistryKey& machine, const wchar_t* name) {
    RegistryKey service = machine.subkey(ConfigurationFile::kServiceKeyName);
    return service.value(name);
}

// A flag that is missing or of another type loads as false and is written back as 0.
bool loadFlag(const RegistryKey& machine, const wchar_t* name) {
    RegistryValueIO value = serviceValue(machine, name);
    // The write-back goes through a fresh value object, so the object from the failed read is not
    // reused.
    if (value.usable() && value.queryDword()) return value.number() != 0;
    serviceValue(machine, name).setDword(0);
    return false;
}

void saveDword(const RegistryKey& machine, const wchar_t* name, std::uint32_t number) {
    serviceValue(machine, name).setDword(number);
}

}  // namespace

bool ConfigurationFile::loadChannelSettings() {
    const RegistryKey machine = settingsKey();
    m_channel.m_username = serviceValue(machine, L"Username").getString();
    m_channel.m_password = serviceValue(machine, L"Password").getString();
    m_channel.m_id = serviceValue(machine, L"id").getString();
    m_channel.m_host = serviceValue(machine, L"Host").getString();
    m_channel.m_inactivityTimeout = serviceValue(machine, L"InactivityTimeout").getDword();
    m_channel.m_maxCallDuration = serviceValue(machine, L"MaxCallDuration").getDword();
    // A shorter limit would split the call on every pass; the recorder's value is held alike.
    if (m_channel.m_maxCallDuration < ChannelConfiguration::kMinimumLimitSeconds) {
        LOG_INFO(
            "Requested max call duration %u is smaller than the minimum %u, clipping to minimum",
            m_channel.m_maxCallDuration, ChannelConfiguration::kMinimumLimitSeconds);
        // Example: a stored 5 becomes 10. Only the loaded record changes; the registry keeps 5
        // until the next save() writes 10.
        m_channel.m_maxCallDuration = ChannelConfiguration::kMinimumLimitSeconds;
    }
    m_channel.m_mirageSwitcher = loadFlag(machine, L"mirageSwitcher");
    m_channel.m_useRecorderTime = loadFlag(machine, L"UseRecorderTime");
    RegistryValueIO maxBlocks = serviceValue(machine, L"MaxBlocksInMemory");
    // Unlike the two limits above, a missing or mistyped value here falls back to
    // kDefaultMaxBlocksInMemory.
    m_channel.m_maxBlocksInMemory = maxBlocks.usable() && maxBlocks.queryDword()
                                        ? maxBlocks.number()
                                        : kDefaultMaxBlocksInMemory;
    // Only a throw reports failure; the function itself always returns true.
    return true;
}

bool ConfigurationFile::loadQualitySettings() {
    // Opened directly, without the flush setting that settingsKey() adds, because this pass only
    // reads.
    const RegistryKey machine(HKEY_LOCAL_MACHINE, kMachineKeyPath);
    const struct {
        const wchar_t* name;
        std::uint16_t* member;
    } values[] = {
        {L"BitsPerPixel", &m_bitsPerPixel},
        {L"FramesPerSecond", &m_framesPerSecond},
        {L"SecondsPerKeyFrame", &m_secondsPerKeyFrame},
        {L"RemoveWallpaper", &m_removeWallpaper},
        {L"BandwidthLimit", &m_bandwidthLimit},
    };
    try {
        for (const auto& v : values)
            *v.member = static_cast<std::uint16_t>(serviceValue(machine, v.name).getDword());
    } catch (const std::runtime_error&) {
        LOG_ERROR_TAGGED(kQualityReadTag, "Error reading quality information from registry");
        return false;
    }
    return true;
}

bool ConfigurationFile::load() {
    try {
        // The quality values are read only after the channel values loaded. Any exception type
        // other than this one passes through to the caller.
        if (!loadChannelSettings()) return false;
    } catch (const RegistryValueIO::FailedToReadRegValueError&) {
        LOG_ERROR("Error reading channel information from registry");
        return false;
    }
    return loadQualitySettings();
}

void ConfigurationFile::save() {
    // Only DWORD values are written, so the username, password, id, host and MaxBlocksInMemory
    // stay as they are stored.
    const RegistryKey machine = settingsKey();
    saveDword(machine, L"DetectType", m_channel.m_detectType);
    saveDword(machine, L"MaxCallDuration", m_channel.m_maxCallDuration);
    saveDword(machine, L"InactivityTimeout", m_channel.m_inactivityTimeout);
    saveDword(machine, L"UseRecorderTime", m_channel.m_useRecorderTime ? 1 : 0);
    saveDword(machine, L"mirageSwitcher", m_channel.m_mirageSwitcher ? 1 : 0);
    saveDword(machine, L"BitsPerPixel", m_bitsPerPixel);
    saveDword(machine, L"FramesPerSecond", m_framesPerSecond);
    saveDword(machine, L"SecondsPerKeyFrame", m_secondsPerKeyFrame);
    saveDword(machine, L"RemoveWallpaper", m_removeWallpaper);
    saveDword(machine, L"BandwidthLimit", m_bandwidthLimit);
    // The helper's copy of RemoveWallpaper lives under the helper's key and its settings subkey,
    // inside the maker's key beside the service's own subkey.
    RegistryKey helperSettings = machine.subkey(kHelperKeyName).subkey(kHelperSettingsKeyName);
    helperSettings.value(L"RemoveWallpaper").setDword(m_removeWallpaper);
}
