// The machine's folders, name and disk space.
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "posix_error.h"
#include "string_result.h"
#include "win/files.h"
#include "win/text.h"

namespace {

// A string of a call that returns the length copied, or the size needed with the NUL.
UINT folderResult(const std::filesystem::path& relativeToDriveC, LPWSTR buffer, UINT size) {
    return win::copyOrRequiredSize(win::windowsPath(win::machineRoot() / "drive_c" / relativeToDriveC), buffer, size);
}

// The host's name as Windows shows a computer name: its first label, upper case, at most 15 characters.
std::u16string computerName() {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
    std::string name(host);
    name = name.substr(0, name.find('.'));
    std::u16string wide = win::toUpper(win::toUtf16(name));
    return wide.substr(0, MAX_COMPUTERNAME_LENGTH);
}

}  // namespace

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return folderResult("WINDOWS", buffer, size); }
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return folderResult("WINDOWS/system32", buffer, size); }

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto name = computerName();
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    *size = win::copyOrRequiredSize(name, buffer, *size);
    return TRUE;
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = win::toUtf8(computerName());
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
    auto path = directoryName ? win::hostPath(directoryName) : std::filesystem::current_path();
    if (!path) return FALSE;
    struct statvfs info;
    if (::statvfs(path->c_str(), &info) != 0) return win::failFromErrno(*path);
    if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = uint64_t(info.f_bavail) * info.f_frsize;
    if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = uint64_t(info.f_blocks) * info.f_frsize;
    if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = uint64_t(info.f_bfree) * info.f_frsize;
    return TRUE;
}

UINT GetDriveTypeW(LPCWSTR rootPathName) {
    std::u16string_view root = win::view(rootPathName);
    if (root.empty()) return DRIVE_FIXED;  // the current directory's drive: C: or Z:
    if (root.size() < 2 || root[1] != u':' || (root.size() > 2 && root.find_first_not_of(u"\\/", 2) != std::u16string_view::npos))
        return DRIVE_NO_ROOT_DIR;
    WCHAR drive = win::toUpper(root[0]);
    return drive == u'C' || drive == u'Z' ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters) {
    auto path = rootPathName ? win::hostPath(rootPathName) : std::filesystem::current_path();
    if (!path) return FALSE;
    struct statvfs info;
    if (::statvfs(path->c_str(), &info) != 0) return win::failFromErrno(*path);
    constexpr DWORD sectorSize = 512;
    DWORD clusterSectors = info.f_frsize >= sectorSize ? static_cast<DWORD>(info.f_frsize / sectorSize) : 1;
    auto clusters = [](uint64_t count) { return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(count); };
    if (sectorsPerCluster) *sectorsPerCluster = clusterSectors;
    if (bytesPerSector) *bytesPerSector = sectorSize;
    if (numberOfFreeClusters) *numberOfFreeClusters = clusters(info.f_bavail);
    if (totalNumberOfClusters) *totalNumberOfClusters = clusters(info.f_blocks);
    return TRUE;
}
