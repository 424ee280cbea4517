#include "MirageSwitcher.h"

#include <optional>
#include <vector>

#include "logging/FileLog.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kDisplayInstances = L"SYSTEM\\CurrentControlSet\\Enum\\Root\\DISPLAY";
constexpr const wchar_t* kVideoKey = L"SYSTEM\\CurrentControlSet\\Control\\Video";

// An open registry key, closed once; empty when the key could not be opened for reading.
class ReadKey {
public:
    ReadKey(HKEY parent, const std::wstring& path) {
        if (parent == nullptr ||
            RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &m_key) != ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~ReadKey() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    ReadKey(const ReadKey&) = delete;
    ReadKey& operator=(const ReadKey&) = delete;

    explicit operator bool() const { return m_key != nullptr; }
    HKEY get() const { return m_key; }

    // A REG_SZ value as UTF-8; nothing when it is missing or of another type.
    std::optional<std::string> string(const wchar_t* name) const {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return std::nullopt;
        }
        std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
        if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                             &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return std::nullopt;
        }
        return orbex::platform::toUtf8(std::wstring(text.data()));
    }

    // A REG_DWORD value; nothing when it is missing or of another type.
    std::optional<DWORD> dword(const wchar_t* name) const {
        DWORD type = 0;
        DWORD value = 0;
        DWORD size = sizeof value;
        if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof value) {
            return std::nullopt;
        }
        return value;
    }

    std::vector<std::wstring> subkeyNames() const {
        std::vector<std::wstring> names;
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            DWORD length = 256;
            if (RegEnumKeyExW(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            names.emplace_back(name, length);
        }
        return names;
    }

private:
    HKEY m_key = nullptr;
};

// The device instances whose driver service is the mirror driver, each opened for reading.
template <class Visit>
bool anyMirageInstance(Visit visit) {
    const ReadKey instances(HKEY_LOCAL_MACHINE, kDisplayInstances);
    if (!instances) return false;
    for (const std::wstring& name : instances.subkeyNames()) {
        const ReadKey instance(instances.get(), name);
        if (instance && instance.string(L"Service") == MirageSwitcher::kMirageName &&
            visit(instance)) {
            return true;
        }
    }
    return false;
}

}  // namespace

MirageSwitcher::MirageSwitcher(std::wstring machineKeyPath)
    : m_machineKeyPath(std::move(machineKeyPath)) {}

MirageSwitcher::~MirageSwitcher() { releaseDevices(); }

bool MirageSwitcher::makerSubkeyExists(const wchar_t* name) const {
    return static_cast<bool>(ReadKey(HKEY_LOCAL_MACHINE, m_machineKeyPath + L"\\" + name));
}

bool MirageSwitcher::requestedMirageUse() { return makerSubkeyExists(L"requestedMirageUse"); }

bool MirageSwitcher::installedMirageDriver() { return makerSubkeyExists(L"installedMirageDriver"); }

bool MirageSwitcher::mirageAttachedToDesktop() {
    return anyMirageInstance([](const ReadKey& instance) {
        const ReadKey parameters(instance.get(), L"Device Parameters");
        if (!parameters) return false;
        const std::string videoId = parameters.string(L"VideoID").value_or("");
        if (videoId.empty()) return false;
        const ReadKey video(HKEY_LOCAL_MACHINE, std::wstring(kVideoKey) + L"\\" +
                                                    orbex::platform::fromUtf8(videoId) + L"\\0000");
        return video && video.dword(L"Attach.ToDesktop") == 1u;
    });
}

bool MirageSwitcher::mirageIsActive() {
    return anyMirageInstance([](const ReadKey& instance) {
        const ReadKey control(instance.get(), L"Control");
        return control && control.string(L"ActiveService") == kMirageName;
    });
}

bool MirageSwitcher::findMirrorDevice() {
    releaseDevices();
    m_devices = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (m_devices == INVALID_HANDLE_VALUE) {
        LOG_WARNING("SetupDiGetClassDevs fail");
        return false;
    }
    for (DWORD index = 0;; ++index) {
        m_device = SP_DEVINFO_DATA{};
        m_device.cbSize = sizeof m_device;
        if (!SetupDiEnumDeviceInfo(m_devices, index, &m_device)) return false;
        std::vector<wchar_t> id(64, L'\0');
        DWORD needed = 0;
        bool haveId = false;
        while (!(haveId = SetupDiGetDeviceInstanceIdW(m_devices, &m_device, id.data(),
                                                      static_cast<DWORD>(id.size()), &needed)) &&
               GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > id.size()) {
            id.resize(needed);
        }
        if (!haveId) {
            if (GetLastError() != ERROR_NO_MORE_ITEMS) return false;
            continue;
        }
        if (id[0] == L'\0') continue;
        if (deviceProperty(SPDRP_CLASS) != "Display") continue;
        m_hardwareId = deviceProperty(SPDRP_HARDWAREID);
        if (m_hardwareId == kMirageName) return true;
    }
}

std::string MirageSwitcher::deviceProperty(DWORD property) {
    std::vector<BYTE> buffer(256, 0);
    DWORD needed = 0;
    while (!SetupDiGetDeviceRegistryPropertyA(m_devices, &m_device, property, nullptr,
                                              buffer.data(), static_cast<DWORD>(buffer.size()),
                                              &needed)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) return {};
        buffer.resize(needed);
    }
    buffer.push_back(0);
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

bool MirageSwitcher::changeState(bool enable) {
    SP_PROPCHANGE_PARAMS change{};
    change.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    change.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    change.StateChange = enable ? DICS_ENABLE : DICS_DISABLE;
    change.Scope = DICS_FLAG_GLOBAL;
    change.HwProfile = 0;
    if (!SetupDiSetClassInstallParamsW(m_devices, &m_device, &change.ClassInstallHeader,
                                       sizeof change)) {
        LOG_WARNING("SetupDiSetClassInstallParams gle %08x", static_cast<unsigned>(GetLastError()));
        return false;
    }
    if (!SetupDiChangeState(m_devices, &m_device)) {
        LOG_WARNING("SetupDiChangeState gle %08x", static_cast<unsigned>(GetLastError()));
        return false;
    }
    return true;
}

bool MirageSwitcher::switchDevice(bool enable) {
    const bool done = findMirrorDevice() && changeState(enable);
    releaseDevices();
    return done;
}

void MirageSwitcher::releaseDevices() {
    if (m_devices != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(m_devices);
    m_devices = INVALID_HANDLE_VALUE;
}
