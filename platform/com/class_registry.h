// Reading class registrations from HKEY_CLASSES_ROOT.
#pragma once

#include <optional>
#include <string>

#include "win/base.h"

namespace win::com {

// A string value (default value when name is null) of HKCR\<keyPath>.
std::optional<std::u16string> readClassesString(const std::u16string& keyPath, const char16_t* name);

// What HKCR\CLSID\{clsid} and its AppID say about the class's servers.
struct ServerRegistration {
    std::u16string inprocServer;       // InprocServer32
    std::u16string localServer;        // LocalServer32 (a command line)
    std::u16string localService;       // AppID\{appid} "LocalService"
    std::u16string serviceParameters;  // AppID\{appid} "ServiceParameters"
};
// Nullopt when the CLSID key is missing.
std::optional<ServerRegistration> readServerRegistration(REFCLSID clsid);

}  // namespace win::com
