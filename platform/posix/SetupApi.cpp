/*
 * Emulates the SetupAPI device calls over the device list from devices::list. SetupDiGetClassDevsW
 * copies the matching devices into a DeviceInfoSet held in the handle table. SetupDiEnumDeviceInfo
 * gives out each device's index as DevInst, and the other calls use that index to find the device
 * again. Class-install parameters set on a device stay in its set until SetupDiChangeState applies
 * them. Every call except SetupDiDestroyDeviceInfoList first asks devices::injectedFailure whether
 * to fail.
 */
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "HandleTable.h"
#include "platform/devices.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace orbex::platform {
namespace {

// A device information set: the devices present when it was made, and the class-install
// parameters set on each of them since.
class DeviceInfoSet : public KernelObject {
public:
    explicit DeviceInfoSet(std::vector<devices::Device> list) : devices(std::move(list)) {}
    std::vector<devices::Device> devices;
    // Keyed by DevInst; an entry stays until null params clear it or a later call replaces it.
    std::map<DWORD, SP_PROPCHANGE_PARAMS> installParams;
};

// A non-zero code from devices::injectedFailure for this function name becomes the last error and
// makes the caller fail before any other check.
bool failInjected(const char* function) {
    const DWORD code = devices::injectedFailure(function);
    if (code == 0) return false;
    SetLastError(code);
    return true;
}

// Null when set is not a DeviceInfoSet handle, with ERROR_INVALID_HANDLE set.
std::shared_ptr<DeviceInfoSet> deviceSet(HDEVINFO set) {
    auto found = HandleTable::instance().getAs<DeviceInfoSet>(set);
    if (!found) SetLastError(ERROR_INVALID_HANDLE);
    return found;
}

// The set's device that data refers to, or null with the error Windows gives.
const devices::Device* deviceOf(const DeviceInfoSet& set, const SP_DEVINFO_DATA* data) {
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // DevInst is the index given out by SetupDiEnumDeviceInfo, so any value past the set's end is
    // rejected.
    if (data->DevInst >= set.devices.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set.devices[data->DevInst];
}

// Reads the braced form field by field: {00000001-0002-0003-0405-060708090a0b} gives Data1 1,
// Data2 2, Data3 3 and Data4 bytes 04 through 0b. If any of the eleven fields fails to scan, the
// value-initialized GUID is returned.
GUID parseGuid(const std::string& text) {
    GUID guid{};
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                    &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) == 11) {
        guid.Data1 = d1;
        guid.Data2 = static_cast<WORD>(d2);
        guid.Data3 = static_cast<WORD>(d3);
        for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(b[i]);
    }
    return guid;
}

// The property's bytes as the ANSI call returns them; false when the device has none.
bool propertyBytes(const devices::Device& device, DWORD property, DWORD& type, std::string& bytes) {
    // Strings come back as REG_SZ with their NUL counted in the bytes; an empty string means the
    // device lacks the property.
    const auto text = [&](const std::string& value) {
        type = REG_SZ;
        bytes = value;
        bytes.push_back('\0');
        return !value.empty();
    };
    switch (property) {
        case SPDRP_DEVICEDESC:
            return text(device.description);
        case SPDRP_CLASS:
            return text(device.deviceClass);
        case SPDRP_CLASSGUID:
            return text(device.classGuid);
        case SPDRP_HARDWAREID:
            // Each id is followed by a NUL, and one more NUL ends the list, so ids {A, B} give
            // five bytes.
            type = REG_MULTI_SZ;
            bytes.clear();
            for (const std::string& id : device.hardwareIds) {
                bytes += id;
                bytes.push_back('\0');
            }
            bytes.push_back('\0');
            return !device.hardwareIds.empty();
        default:
            return false;
    }
}

}  // namespace
}  // namespace orbex::platform

using orbex::platform::DeviceInfoSet;

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR, HWND, DWORD flags) {
    if (orbex::platform::failInjected("SetupDiGetClassDevs")) return INVALID_HANDLE_VALUE;
    // Without DIGCF_ALLCLASSES a class GUID is required; no other flag bit is consulted.
    if (!(flags & DIGCF_ALLCLASSES) && classGuid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<orbex::platform::devices::Device> present;
    for (auto& device : orbex::platform::devices::list()) {
        const GUID guid = orbex::platform::parseGuid(device.classGuid);
        // Each device is matched by parsing its class GUID text. The set keeps its own copy of the
        // matches taken at this moment.
        if ((flags & DIGCF_ALLCLASSES) || std::memcmp(&guid, classGuid, sizeof guid) == 0) {
            present.push_back(std::move(device));
        }
    }
    return orbex::platform::HandleTable::instance().insert(
        std::make_shared<DeviceInfoSet>(std::move(present)), 0);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) {
    if (orbex::platform::failInjected("SetupDiEnumDeviceInfo")) return FALSE;
    auto devices = orbex::platform::deviceSet(set);
    if (!devices) return FALSE;
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // ERROR_NO_MORE_ITEMS at an index equal to the size tells callers the enumeration is over.
    if (index >= devices->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->ClassGuid = orbex::platform::parseGuid(devices->devices[index].classGuid);
    data->DevInst = index;
    data->Reserved = 0;
    return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA data, PWSTR id, DWORD idSize,
                                 PDWORD requiredSize) {
    if (orbex::platform::failInjected("SetupDiGetDeviceInstanceId")) return FALSE;
    auto devices = orbex::platform::deviceSet(set);
    if (!devices) return FALSE;
    const auto* device = orbex::platform::deviceOf(*devices, data);
    if (device == nullptr) return FALSE;
    const std::wstring wide = orbex::platform::fromUtf8(device->instanceId);
    // The size is counted in characters with the terminator and stored in requiredSize before the
    // buffer check, so a caller can size its buffer and call again.
    const DWORD needed = static_cast<DWORD>(wide.size() + 1);
    if (requiredSize != nullptr) *requiredSize = needed;
    if (id == nullptr || idSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::wmemcpy(id, wide.c_str(), needed);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property,
                                       PDWORD valueType, PBYTE buffer, DWORD bufferSize,
                                       PDWORD requiredSize) {
    if (orbex::platform::failInjected("SetupDiGetDeviceRegistryProperty")) return FALSE;
    auto devices = orbex::platform::deviceSet(set);
    if (!devices) return FALSE;
    const auto* device = orbex::platform::deviceOf(*devices, data);
    if (device == nullptr) return FALSE;
    DWORD type = REG_NONE;
    std::string bytes;
    if (!orbex::platform::propertyBytes(*device, property, type, bytes)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // requiredSize is in bytes with terminators included, and both it and valueType are filled
    // before the buffer check.
    if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(bytes.size());
    if (valueType != nullptr) *valueType = type;
    if (buffer == nullptr || bufferSize < bytes.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return TRUE;
}

BOOL SetupDiSetClassInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA data,
                                   PSP_CLASSINSTALL_HEADER params, DWORD paramsSize) {
    if (orbex::platform::failInjected("SetupDiSetClassInstallParams")) return FALSE;
    auto devices = orbex::platform::deviceSet(set);
    if (!devices) return FALSE;
    if (orbex::platform::deviceOf(*devices, data) == nullptr) return FALSE;
    // Null params clears the device's stored parameters and succeeds.
    if (params == nullptr) {
        devices->installParams.erase(data->DevInst);
        return TRUE;
    }
    if (params->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // Only property-change parameters are accepted. The whole SP_PROPCHANGE_PARAMS is copied and
    // replaces any earlier one for this device.
    if (params->InstallFunction != DIF_PROPERTYCHANGE ||
        paramsSize < sizeof(SP_PROPCHANGE_PARAMS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SP_PROPCHANGE_PARAMS change;
    std::memcpy(&change, params, sizeof change);
    devices->installParams[data->DevInst] = change;
    return TRUE;
}

BOOL SetupDiChangeState(HDEVINFO set, PSP_DEVINFO_DATA data) {
    if (orbex::platform::failInjected("SetupDiChangeState")) return FALSE;
    auto devices = orbex::platform::deviceSet(set);
    if (!devices) return FALSE;
    const auto* device = orbex::platform::deviceOf(*devices, data);
    if (device == nullptr) return FALSE;
    const auto params = devices->installParams.find(data->DevInst);
    if (params == devices->installParams.end()) {
        SetLastError(static_cast<DWORD>(ERROR_NO_CLASSINSTALL_PARAMS));
        return FALSE;
    }
    // Enable and disable go to devices::setEnabled by instance id. Property change, start and stop
    // succeed without changing anything, and any other value fails with ERROR_INVALID_PARAMETER.
    switch (params->second.StateChange) {
        case DICS_ENABLE:
            return orbex::platform::devices::setEnabled(device->instanceId, true) ? TRUE : FALSE;
        case DICS_DISABLE:
            return orbex::platform::devices::setEnabled(device->instanceId, false) ? TRUE : FALSE;
        case DICS_PROPCHANGE:
        case DICS_START:
        case DICS_STOP:
            return TRUE;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    // The handle must be a device set before it is erased; any other handle is refused with
    // ERROR_INVALID_HANDLE.
    if (!orbex::platform::deviceSet(set)) return FALSE;
    orbex::platform::HandleTable::instance().erase(set);
    return TRUE;
}
