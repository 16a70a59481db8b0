// Setting up a test machine for the SNMP service host: the build folder and the registry values it reads.
#pragma once

#include <string>

#include "win/registry.h"

namespace snmptest {

// The build folder (ORVIK_BUILD_DIR); throws when it is not set.
std::string BuildDir();

// Opens or creates a key under HKEY_LOCAL_MACHINE for writing; throws when it cannot.
HKEY CreateKey(const std::u16string& path);
void SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value);
void SetDword(const std::u16string& path, const std::u16string& name, DWORD value);

}  // namespace snmptest
