#include "VncAgent/HelperPassword.h"

#include "Control/ConfigurationFile.h"
#include "WinApi/win_registry.h"

namespace HelperPassword {

std::string read() {
    corvisan::RegistryKey machine(HKEY_LOCAL_MACHINE, ConfigurationFile::kMachineKeyPath);
    corvisan::RegistryKey service = machine.subkeyForRead(ConfigurationFile::kServiceKeyName);
    corvisan::RegistryValueIO value = service.value(kValueName);
    if (!value.usable() || !value.queryString()) return {};
    return value.getString();
}

}  // namespace HelperPassword
