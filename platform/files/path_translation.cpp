#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "string_result.h"
#include "win/files.h"
#include "win/text.h"

namespace win {
namespace {

namespace fs = std::filesystem;

constexpr size_t maxComponentLength = 255;
constexpr size_t maxLongPathLength = 32767;

// The host's current directory; the C: root when it has been removed.
fs::path currentHostDirectory() {
    std::error_code error;
    fs::path current = fs::current_path(error);
    return error ? machineRoot() / "drive_c" : current;
}

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool isDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool hasDrive(std::u16string_view path) { return path.size() >= 2 && isDriveLetter(path[0]) && path[1] == u':'; }

bool validComponent(std::u16string_view name) {
    for (char16_t c : name)
        if (c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*' || c == u':')
            return false;
    return true;
}

// A Windows path split into its drive and its components, with "." and ".." resolved.
struct WindowsPath {
    char16_t drive = u'C';
    std::vector<std::u16string> components;
};

std::vector<std::u16string> splitComponents(std::u16string_view path) {
    std::vector<std::u16string> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && isSeparator(path[i])) ++i;
        size_t start = i;
        while (i < path.size() && !isSeparator(path[i])) ++i;
        if (i > start) parts.emplace_back(path.substr(start, i - start));
    }
    return parts;
}

void appendResolved(WindowsPath& path, const std::vector<std::u16string>& parts) {
    for (const auto& part : parts) {
        if (part == u".") continue;
        if (part == u"..") {
            if (!path.components.empty()) path.components.pop_back();  // ".." at a drive root stays there
            continue;
        }
        path.components.push_back(part);
    }
}

// The full form of a path: drive-absolute, drive-relative, rooted without a drive, or relative.
WindowsPath fullPath(std::u16string_view path) {
    WindowsPath result;
    if (hasDrive(path)) {
        result.drive = toUpper(path[0]);
        path.remove_prefix(2);
        if (!path.empty() && isSeparator(path[0])) {
            appendResolved(result, splitComponents(path));
            return result;
        }
        // "C:name" is relative to the current directory when it is on that drive, else to the drive's root.
        auto current = fullPath(windowsPath(currentHostDirectory()));
        if (current.drive == result.drive) result = current;
        appendResolved(result, splitComponents(path));
        return result;
    }
    auto current = windowsPath(currentHostDirectory());
    result.drive = current[0];
    if (path.empty() || !isSeparator(path[0])) appendResolved(result, splitComponents(std::u16string_view(current).substr(2)));
    appendResolved(result, splitComponents(path));
    return result;
}

std::u16string windowsForm(const WindowsPath& path) {
    std::u16string text{path.drive, u':', u'\\'};
    for (const auto& component : path.components) text += component + u'\\';
    if (!path.components.empty()) text.pop_back();
    return text;
}

std::optional<fs::path> driveRoot(char16_t drive) {
    if (drive == u'C') return machineRoot() / "drive_c";
    if (drive == u'Z') return fs::path("/");
    return std::nullopt;
}

// The entry of a folder whose name equals `name` without regard to case (the least such name, so that the
// choice is stable when several differ only in case).
std::optional<std::string> findNoCase(const fs::path& folder, std::u16string_view name) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* entry = ::readdir(dir)) {
        std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        if (equalNoCase(toUtf16(candidate), name) && (!best || candidate < *best)) best = candidate;
    }
    ::closedir(dir);
    return best;
}

fs::path resolveOnHost(fs::path base, const std::vector<std::u16string>& components) {
    bool parentExists = true;
    for (const auto& component : components) {
        std::string name = toUtf8(component);
        if (parentExists) {
            struct stat info;
            if (::lstat((base / name).c_str(), &info) == 0) {
                base /= name;
                continue;
            }
            if (auto match = findNoCase(base, component)) {
                base /= *match;
                continue;
            }
            parentExists = false;  // nothing below a missing component can exist
        }
        base /= name;
    }
    return base;
}

size_t windowsLength(const WindowsPath& path) {
    size_t length = 3;  // "C:\"
    for (const auto& c : path.components) length += c.size() + 1;
    return path.components.empty() ? length : length - 1;
}

// Where `path` lies below `folder`: the components after it, or nullopt.
std::optional<fs::path> relativeBelow(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator of the folder
        if (p == path.end() || *p != *f) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p)
        if (!p->empty()) rest /= *p;
    return rest;
}

std::u16string joinWindows(char16_t drive, const fs::path& rest) {
    std::u16string out{drive, u':', u'\\'};
    bool first = true;
    for (const auto& part : rest) {
        if (part.empty() || part == "/") continue;
        if (!first) out += u'\\';
        out += toUtf16(part.string());
        first = false;
    }
    return out;
}

}  // namespace

std::optional<fs::path> hostPath(std::u16string_view path) {
    size_t limit = MAX_PATH - 1;
    if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == u'?' && isSeparator(path[3])) {
        path.remove_prefix(4);  // "\\?\C:\..." lifts the length limit
        limit = maxLongPathLength;
    } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        SetLastError(path.size() >= 3 && (path[2] == u'.' || path[2] == u'?') ? ERROR_PATH_NOT_FOUND : ERROR_BAD_NETPATH);
        return std::nullopt;  // devices and network shares are not files here
    }
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    if (path.size() > maxLongPathLength) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    auto full = fullPath(path);
    for (const auto& component : full.components) {
        if (component.size() > maxComponentLength) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return std::nullopt;
        }
        if (!validComponent(component)) {
            SetLastError(ERROR_INVALID_NAME);
            return std::nullopt;
        }
    }
    if (windowsLength(full) > limit) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    auto root = driveRoot(full.drive);
    if (!root) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    return resolveOnHost(*root, full.components);
}

std::u16string windowsPath(const fs::path& host) {
    fs::path absolute = (host.is_absolute() ? host : currentHostDirectory() / host).lexically_normal();
    fs::path driveC = (machineRoot() / "drive_c").lexically_normal();
    if (auto rest = relativeBelow(absolute, driveC)) return joinWindows(u'C', *rest);
    std::error_code error;
    fs::path realDriveC = fs::weakly_canonical(driveC, error);
    if (!error && realDriveC != driveC)
        if (auto rest = relativeBelow(absolute, realDriveC)) return joinWindows(u'C', *rest);
    return joinWindows(u'Z', absolute.relative_path());
}

}  // namespace win

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
    std::u16string_view name = win::view(fileName);
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    if (name.size() >= 2 && win::isSeparator(name[0]) && win::isSeparator(name[1])) {
        SetLastError(ERROR_BAD_NETPATH);
        return 0;
    }
    auto full = win::fullPath(name);
    std::u16string text = win::windowsForm(full);
    if (win::isSeparator(name.back()) && !full.components.empty()) text += u'\\';  // a trailing separator stays
    DWORD result = win::copyOrRequiredSize(text, buffer, bufferLength);
    if (filePart && result < bufferLength) {
        size_t last = text.find_last_of(u'\\') + 1;
        *filePart = last < text.size() ? buffer + last : nullptr;
    }
    return result;
}

WCHAR* _wfullpath(WCHAR* absolutePath, const WCHAR* relativePath, size_t maxLength) {
    std::u16string_view name = relativePath && *relativePath ? std::u16string_view(relativePath) : u".";
    DWORD needed = GetFullPathNameW(std::u16string(name).c_str(), 0, nullptr, nullptr);
    if (needed == 0) return nullptr;
    if (!absolutePath) {
        maxLength = needed > _MAX_PATH ? needed : _MAX_PATH;
        absolutePath = static_cast<WCHAR*>(std::malloc(maxLength * sizeof(WCHAR)));
        if (!absolutePath) return nullptr;
    }
    if (needed > maxLength) {
        errno = ERANGE;
        return nullptr;
    }
    GetFullPathNameW(std::u16string(name).c_str(), static_cast<DWORD>(maxLength), absolutePath, nullptr);
    return absolutePath;
}

// There are no short (8.3) names: an existing path is its own short name.
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength) {
    if (!longPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto host = win::hostPath(longPath);
    if (!host) return 0;
    std::error_code error;
    if (!std::filesystem::exists(*host, error)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return win::copyOrRequiredSize(longPath, shortPath, bufferLength);
}
