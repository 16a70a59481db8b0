#include <array>
#include <compare>

#include "win/base.h"

namespace {

constexpr DWORD kMajor = 5, kMinor = 2, kBuild = 3790, kPlatform = 2;
constexpr WORD kServicePackMajor = 2, kServicePackMinor = 0;

// The condition recorded for one type bit (0: none).
BYTE conditionOf(ULONGLONG mask, DWORD typeBit) {
    int position = 0;
    while (!(typeBit & 1u)) {
        typeBit >>= 1;
        ++position;
    }
    return static_cast<BYTE>((mask >> (position * 3)) & 0x7);
}

bool holds(std::strong_ordering order, BYTE condition) {
    switch (condition) {
    case VER_EQUAL: return order == 0;
    case VER_GREATER: return order > 0;
    case VER_GREATER_EQUAL: return order >= 0;
    case VER_LESS: return order < 0;
    case VER_LESS_EQUAL: return order <= 0;
    default: return false;
    }
}

}  // namespace

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    for (int position = 0; position < 8; ++position) {
        if (typeMask & (1u << position)) {
            conditionMask &= ~(0x7ull << (position * 3));
            conditionMask |= static_cast<ULONGLONG>(condition & 0x7) << (position * 3);
        }
    }
    return conditionMask;
}

BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask, ULONGLONG conditionMask) {
    if (!info || !typeMask || !conditionMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Major, minor and service pack levels: the first of them given decides unless equal.
    std::array<std::pair<DWORD, std::strong_ordering>, 4> levels{{
        {VER_MAJORVERSION, kMajor <=> info->dwMajorVersion},
        {VER_MINORVERSION, kMinor <=> info->dwMinorVersion},
        {VER_SERVICEPACKMAJOR, kServicePackMajor <=> info->wServicePackMajor},
        {VER_SERVICEPACKMINOR, kServicePackMinor <=> info->wServicePackMinor},
    }};
    bool ok = true;
    for (const auto& [bit, order] : levels) {
        if (!(typeMask & bit)) continue;
        ok = holds(order, conditionOf(conditionMask, bit));
        if (order != 0) break;
    }
    if (ok && (typeMask & VER_BUILDNUMBER)) ok = holds(kBuild <=> info->dwBuildNumber, conditionOf(conditionMask, VER_BUILDNUMBER));
    if (ok && (typeMask & VER_PLATFORMID)) ok = holds(kPlatform <=> info->dwPlatformId, conditionOf(conditionMask, VER_PLATFORMID));
    if (!ok) SetLastError(ERROR_OLD_WIN_VERSION);
    return ok ? TRUE : FALSE;
}
