// The service's channel settings as the wizard leaves them for a channel already claimed, for the
// tests that run the service's recorder side against recorder-sim on `host`. Returns the service's
// key for the settings a test adds.
#pragma once

#include <cstdint>
#include <string>

#include "WinApi/win_registry.h"

namespace orbex::test {

inline corvisan::RegistryKey writeChannelSettings(const std::string& host, const std::string& id,
                                                  const std::string& channelName,
                                                  std::uint32_t detectType) {
    corvisan::RegistryKey key =
        corvisan::RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Corvisan").subkey(L"orbexd");
    key.value(L"Host").setString(host);
    key.value(L"id").setString(id);
    key.value(L"ChannelName").setString(channelName);
    key.value(L"Username").setString("svc");
    key.value(L"Password").setString("StoredPasswordText");
    key.value(L"DetectType").setDword(detectType);
    return key;
}

}  // namespace orbex::test
