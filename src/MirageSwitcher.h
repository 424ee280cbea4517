// The Mirage mirror display driver as the helper control sees it: the registry checks that tell
// whether the machine asks for the driver and whether it is attached to the desktop and active,
// and the switch that finds the driver's display device through SetupAPI and enables or disables
// it. Owned by the runtime state; service thread only. Each switch holds its device information
// set only while it runs.
#pragma once

#include <string>

#include "Control/MirrorDriver.h"
#include "platform/win32.h"

class MirageSwitcher : public MirrorDriver {
public:
    // The driver's service name and its display device's hardware id.
    static constexpr const char* kMirageName = "dfmirage";

    // machineKeyPath: the maker's key under HKEY_LOCAL_MACHINE that holds the request key.
    explicit MirageSwitcher(std::wstring machineKeyPath);
    ~MirageSwitcher() override;
    MirageSwitcher(const MirageSwitcher&) = delete;
    MirageSwitcher& operator=(const MirageSwitcher&) = delete;

    // Presence of the key "requestedMirageUse" under the maker's key is the request.
    bool requestedMirageUse() override;
    bool installedMirageDriver();
    bool mirageAttachedToDesktop() override;
    bool mirageIsActive() override;
    bool enable() override { return switchDevice(true); }
    bool disable() override { return switchDevice(false); }

    // Selects the mirror driver's display device; true when found.
    bool findMirrorDevice();
    // One registry property of the selected device as text (a multi-string's first string); empty
    // when it has none.
    std::string deviceProperty(DWORD property);
    bool changeState(bool enable);

private:
    bool switchDevice(bool enable);
    void releaseDevices();
    bool makerSubkeyExists(const wchar_t* name) const;

    std::wstring m_machineKeyPath;
    HDEVINFO m_devices = INVALID_HANDLE_VALUE;
    std::string m_hardwareId;
    SP_DEVINFO_DATA m_device{};
};
