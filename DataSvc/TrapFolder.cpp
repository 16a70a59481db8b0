#include "TrapFolder.h"

#include <filesystem>

#include "win/files.h"

namespace datasvc {

std::u16string dataFolderPath() {
    WCHAR directory[MAX_PATH] = {};
    DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
    std::u16string path(directory, length < MAX_PATH ? length : 0);
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    return path + u"Data";
}

bool ensureDataFolder() {
    auto host = win::hostPath(dataFolderPath());
    if (!host) return false;
    std::error_code error;
    if (std::filesystem::is_directory(*host, error)) return true;
    if (!std::filesystem::create_directory(*host, error)) return false;
    std::filesystem::permissions(*host, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    return !error;
}

std::optional<std::filesystem::file_time_type> lastWriteTime(const std::u16string& path) {
    auto host = win::hostPath(path);
    if (!host) return std::nullopt;
    std::error_code error;
    auto time = std::filesystem::last_write_time(*host, error);
    if (error) return std::nullopt;
    return time;
}

bool setLastWriteTime(const std::u16string& path, std::filesystem::file_time_type time) {
    auto host = win::hostPath(path);
    if (!host) return false;
    std::error_code error;
    std::filesystem::last_write_time(*host, time, error);
    return !error;
}

}  // namespace datasvc
