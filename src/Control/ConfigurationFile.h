// The service's settings: the channel record and the quality block of the screen stream, loaded
// from and saved to the service key HKEY_LOCAL_MACHINE "Software\Corvisan\orbexd". Owned by the
// runtime state; loaded, changed and saved on the service thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Control/ChannelConfiguration.h"

class ConfigurationFile {
public:
    // The maker's key under HKEY_LOCAL_MACHINE, and the service's and the helper's keys in it.
    static constexpr const wchar_t* kMachineKeyPath = L"Software\\Corvisan";
    static constexpr const wchar_t* kServiceKeyName = L"orbexd";
    static constexpr const wchar_t* kHelperKeyName = L"orbexh";
    static constexpr const wchar_t* kHelperSettingsKeyName = L"Default";

    virtual ~ConfigurationFile() = default;

    // Reads the channel values; throws RegistryValueIO::FailedToReadRegValueError when
    // InactivityTimeout or MaxCallDuration is missing or no REG_DWORD (the values before it stay
    // stored). A missing mirageSwitcher or UseRecorderTime loads as false and is written as 0.
    bool loadChannelSettings();
    // Reads the five quality values up to the first that fails; then logs and reports the error
    // and returns false, the others keeping what they held.
    bool loadQualitySettings();
    // The channel settings and, when they loaded, the quality settings. A failed channel load is
    // logged and reported as an error, and the record keeps the values it holds: the service goes
    // on with them.
    bool load();
    // Writes the mode, limits, flags and quality values as REG_DWORD, and RemoveWallpaper also to
    // the helper's settings key. A value that cannot be written is skipped.
    void save();

    // FramesPerSecond as a divisor: a stored 0 counts as 1.
    std::uint16_t frameRateDivisor() const {
        return m_framesPerSecond == 0 ? 1 : m_framesPerSecond;
    }

    ChannelConfiguration m_channel;
    std::uint16_t m_bitsPerPixel = 16;
    std::uint16_t m_framesPerSecond = 10;
    std::uint16_t m_secondsPerKeyFrame = 5;
    std::uint16_t m_removeWallpaper = 0;
    // Tight, compression level 9, JPEG quality level 7 (replaced at run time by the bandwidth
    // control), DesktopSize. Never loaded or saved.
    std::vector<std::int32_t> m_encodings{7, -247, -25, -223};
    std::uint16_t m_bandwidthLimit = 500;
};
