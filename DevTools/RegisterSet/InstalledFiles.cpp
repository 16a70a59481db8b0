#include "InstalledFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "win/files.h"

namespace {

std::optional<struct stat> linkStatus(const CPath& path) {
    std::u16string text = path.GetFullPath();
    while (text.size() > 3 && (text.ends_with(u'\\') || text.ends_with(u'/'))) text.pop_back();
    auto host = win::hostPath(text);
    struct stat info;
    if (!host || ::lstat(host->c_str(), &info) != 0) return std::nullopt;
    return info;
}

}  // namespace

bool IsLink(const CPath& path) {
    auto info = linkStatus(path);
    return !info || S_ISLNK(info->st_mode);
}

bool IsTrustedFile(const CPath& path) {
    auto info = linkStatus(path);
    if (!info || !S_ISREG(info->st_mode)) return false;
    if (info->st_uid != 0 && info->st_uid != ::geteuid()) return false;
    return (info->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
