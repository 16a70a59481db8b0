#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "file_info.h"
#include "win/files.h"
#include "win/text.h"

namespace win {
namespace {

// The entries of one search, taken when it starts and handed out in name order.
class FindObject : public KernelObject {
public:
    explicit FindObject(std::vector<WIN32_FIND_DATAW> entries) : entries_(std::move(entries)) {}
    bool next(WIN32_FIND_DATAW& data) {
        if (next_ >= entries_.size()) return false;
        data = entries_[next_++];
        return true;
    }

private:
    std::vector<WIN32_FIND_DATAW> entries_;
    size_t next_ = 0;
};

bool validPattern(std::u16string_view pattern) {
    for (char16_t c : pattern)
        if (c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u':') return false;
    return true;
}

WIN32_FIND_DATAW findData(const std::u16string& name, const std::optional<FileInfo>& info) {
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = info ? info->attributes : FILE_ATTRIBUTE_NORMAL;
    if (info) {
        data.ftCreationTime = info->creationTime;
        data.ftLastAccessTime = info->lastAccessTime;
        data.ftLastWriteTime = info->lastWriteTime;
        data.nFileSizeHigh = static_cast<DWORD>(info->size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(info->size);
    }
    std::memcpy(data.cFileName, name.data(), name.size() * sizeof(WCHAR));
    return data;
}

}  // namespace
}  // namespace win

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData) {
    if (!fileName || !findFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view full(fileName);
    size_t split = full.find_last_of(u"\\/");
    std::u16string folder, pattern;
    if (split != std::u16string_view::npos) {
        folder = full.substr(0, split + 1);
        pattern = full.substr(split + 1);
    } else if (full.size() >= 2 && full[1] == u':') {
        folder = full.substr(0, 2);
        pattern = full.substr(2);
    } else {
        folder = u".";
        pattern = full;
    }
    if (pattern.empty() || !win::validPattern(pattern)) {
        SetLastError(pattern.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    auto hostFolder = win::hostPath(folder);
    if (!hostFolder) return INVALID_HANDLE_VALUE;
    DIR* dir = ::opendir(hostFolder->c_str());
    if (!dir) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    bool driveRoot = win::windowsPath(*hostFolder).size() == 3;  // "C:\" lists no "." and ".."
    std::vector<WIN32_FIND_DATAW> entries;
    while (dirent* entry = ::readdir(dir)) {
        std::string hostName = entry->d_name;
        bool dots = hostName == "." || hostName == "..";
        if (dots && driveRoot) continue;
        std::u16string name = win::toUtf16(hostName);
        if (name.size() >= MAX_PATH || !win::matchesWildcard(pattern, name)) continue;
        entries.push_back(win::findData(name, win::fileInfo(*hostFolder / hostName)));
    }
    ::closedir(dir);
    if (entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::sort(entries.begin(), entries.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
        return win::compareNoCase(a.cFileName, b.cFileName) < 0;
    });
    auto search = std::make_shared<win::FindObject>(std::move(entries));
    search->next(*findFileData);
    return win::insertHandle(std::move(search));
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData) {
    auto search = win::lookupHandleAs<win::FindObject>(findFile);
    if (!search) return FALSE;
    if (!findFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!search->next(*findFileData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    if (!win::lookupHandleAs<win::FindObject>(findFile)) return FALSE;
    return win::removeHandle(findFile) ? TRUE : FALSE;
}
