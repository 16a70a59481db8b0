#include "element_file.h"

#include <cstring>
#include <vector>

#include "agent_trace.h"
#include "win/files.h"
#include "win/resources.h"

namespace sysappl {
namespace {

HANDLE OpenForAttributes(const std::string& fileName) {
    return CreateFileA(fileName.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The version resource; its failures trace in the source of the provider that asked.
std::optional<std::vector<BYTE>> VersionBlock(const std::string& fileName, const char* source, const char* sizeFailure,
                                              const char* readFailure) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(fileName.c_str(), &handle);
    if (size == 0) {
        SA_ERROR_IN(source, sizeFailure, GetLastError());
        return std::nullopt;
    }
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(fileName.c_str(), 0, size, block.data())) {
        SA_ERROR_IN(source, readFailure, GetLastError());
        return std::nullopt;
    }
    return block;
}

const VS_FIXEDFILEINFO* FixedInfo(const std::vector<BYTE>& block) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
}

}  // namespace

std::string ElementFileName(const std::string& installPath, const std::string& name) {
    if (installPath.empty() || name.empty()) return {};
    return installPath + "\\" + name;
}

std::optional<FileProperties> ReadFileProperties(const std::string& fileName) {
    SA_ENTER_EXIT_IN(kInstallElmSource, "CMMSysAppInstallElmTable::GetFileElmPropertyInfo",
                     "CMMSysAppInstallElmTable::GetFileElmPropertyInfo(%s, SysAppInsElmData)", fileName.c_str());
    if (fileName.empty()) return std::nullopt;
    HANDLE file = OpenForAttributes(fileName);
    if (file == INVALID_HANDLE_VALUE) {
        SA_ERROR_IN(kInstallElmSource, "CMMSysAppInstallElmTable::GetFileElmPropertyInfo: CreateFile failed!",
                    GetLastError());
        return std::nullopt;
    }
    FileProperties properties;
    FILETIME created{}, accessed{}, written{};
    if (GetFileTime(file, &created, &accessed, &written)) {
        properties.created = FileTimeToDateAndTime(&created);
        properties.modified = FileTimeToDateAndTime(&written);
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size)) properties.size = static_cast<uint64_t>(size.QuadPart);
    CloseHandle(file);
    return properties;
}

std::optional<DateAndTime> FileCreationDate(const std::string& fileName) {
    SA_ENTER_EXIT_IN(kInstallPkgSource, "CMMSysAppInstallPkgTable::GetAppDateInfo",
                     "CMMSysAppInstallPkgTable::GetAppDateInfo(%s, int*)", fileName.c_str());
    if (fileName.empty()) {
        SA_ERROR_IN(kInstallPkgSource, "CMMSysAppInstallPkgTable::GetAppDateInfo: pFileName[0] == NULL", SA_E_FAIL);
        return std::nullopt;
    }
    HANDLE file = OpenForAttributes(fileName);
    if (file == INVALID_HANDLE_VALUE) {
        SA_ERROR_IN(kInstallPkgSource, "CMMSysAppInstallPkgTable::GetAppDateInfo: CreateFile failed!", GetLastError());
        return std::nullopt;
    }
    FILETIME created{};
    std::optional<DateAndTime> date;
    if (GetFileTime(file, &created, nullptr, nullptr))
        date = FileTimeToDateAndTime(&created);
    else
        SA_ERROR_IN(kInstallPkgSource, "CMMSysAppInstallPkgTable::GetAppDateInfo: GetFileTime failed!", GetLastError());
    CloseHandle(file);
    return date;
}

std::optional<std::string> ProductVersion(const std::string& fileName) {
    SA_ENTER_EXIT_IN(kInstallPkgSource, "CMMSysAppInstallPkgTable::GetAppVersionInfo",
                     "CMMSysAppInstallPkgTable::GetAppVersionInfo(%s, char*)", fileName.c_str());
    std::optional<std::vector<BYTE>> block =
        VersionBlock(fileName, kInstallPkgSource,
                     "CMMSysAppInstallPkgTable::GetAppVersionInfo: GetFileVersionInfoSize failed!",
                     "CMMSysAppInstallPkgTable::GetAppVersionInfo: GetFileVersionInfo failed!");
    if (!block) return std::nullopt;
    for (const char* path : {"\\StringFileInfo\\040904b0\\ProductVersion", "\\StringFileInfo\\000004b0\\ProductVersion"}) {
        void* value = nullptr;
        UINT length = 0;
        if (VerQueryValueA(block->data(), path, &value, &length) && length > 0 && *static_cast<const char*>(value))
            return std::string(static_cast<const char*>(value));
    }
    const VS_FIXEDFILEINFO* fixed = FixedInfo(*block);
    if (!fixed) {
        SA_ERROR_IN(kInstallPkgSource, "CMMSysAppInstallPkgTable::GetAppVersionInfo: VerQueryValue failed!", SA_E_FAIL);
        return std::nullopt;
    }
    char text[64];
    snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(fixed->dwProductVersionMS >> 16),
             static_cast<int>(fixed->dwProductVersionMS & 0xFFFF), static_cast<int>(fixed->dwProductVersionLS >> 16),
             static_cast<int>(fixed->dwProductVersionLS & 0xFFFF));
    return std::string(text);
}

std::optional<DWORD> VersionFileType(const std::string& fileName) {
    SA_ENTER_EXIT_IN(kInstallElmSource, "CMMSysAppInstallElmTable::GetElmFileTypeInfo",
                     "CMMSysAppInstallElmTable::GetElmFileTypeInfo(%s, int*)", fileName.c_str());
    std::optional<std::vector<BYTE>> block =
        VersionBlock(fileName, kInstallElmSource,
                     "CMMSysAppInstallElmTable::GetElmFileTypeInfo: GetFileVersionInfoSize failed!",
                     "CMMSysAppInstallElmTable::GetElmFileTypeInfo: GetFileVersionInfo failed!");
    if (!block) return std::nullopt;
    const VS_FIXEDFILEINFO* fixed = FixedInfo(*block);
    if (!fixed) return std::nullopt;
    return fixed->dwFileType;
}

}  // namespace sysappl
