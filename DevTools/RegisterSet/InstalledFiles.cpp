#include "InstalledFiles.h"

#include <sys/stat.h>
#include <unistd.h>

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

std::optional<std::string> UntrustedBecause(const CPath& path) {
    auto info = linkStatus(path);
    if (!info) return "it cannot be examined";
    if (S_ISLNK(info->st_mode)) return "a symbolic link";
    if (!S_ISREG(info->st_mode)) return "not a regular file";
    if (info->st_uid != 0 && info->st_uid != ::geteuid()) return "owned by another user";
    if (info->st_mode & (S_IWGRP | S_IWOTH)) return "writable by other users";
    return std::nullopt;
}
