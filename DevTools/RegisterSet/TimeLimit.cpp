#include "TimeLimit.h"

#include "RegKey.h"

std::chrono::milliseconds RegistrationTimeLimit() {
    CRegistryKey key;
    DWORD limit = 0;
    if (!key.Open(HKEY_LOCAL_MACHINE, kRegisterSetKey, KEY_READ) || !key.QueryNumber(kTimeLimitValue, limit) ||
        limit == 0)
        return kDefaultTimeLimit;
    return std::chrono::milliseconds(limit);
}
