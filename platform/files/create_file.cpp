#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "device_file.h"
#include "posix_error.h"
#include "win/files.h"
#include "win/text.h"

namespace win {
namespace {

constexpr DWORD readRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD writeRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

// "NAME" of a device path "\\.\NAME".
std::optional<std::u16string_view> deviceLinkName(std::u16string_view name) {
    constexpr std::u16string_view prefix = u"\\\\.\\";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    return name.substr(prefix.size());
}

bool isNullDevice(std::u16string_view name) {
    size_t slash = name.find_last_of(u"\\/");
    return equalNoCase(slash == std::u16string_view::npos ? name : name.substr(slash + 1), u"NUL");
}

int accessFlags(DWORD access, DWORD disposition) {
    bool read = access & readRights, write = access & writeRights;
    int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if ((access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) flags |= O_APPEND;
    // Neither read nor write: a handle for querying size and times, which needs no permission on the data.
    if (!read && !write && disposition == OPEN_EXISTING) flags = O_PATH;
    return flags;
}

// The read-only attribute is the absence of write bits; it holds for every user, root included.
bool isReadOnlyFile(const std::filesystem::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !(info.st_mode & 0222);
}

struct Opened {
    int fd = -1;
    bool existed = false;
};

// Opens with the Windows disposition; `existed` tells CREATE_ALWAYS and OPEN_ALWAYS whether the file was there.
Opened openWithDisposition(const std::filesystem::path& path, int flags, DWORD disposition, mode_t mode) {
    const char* name = path.c_str();
    switch (disposition) {
    case CREATE_NEW: return {::open(name, flags | O_CREAT | O_EXCL, mode), false};
    case OPEN_EXISTING: return {::open(name, flags), true};
    case TRUNCATE_EXISTING: return {::open(name, flags | O_TRUNC), true};
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        for (;;) {
            int fd = ::open(name, flags | O_CREAT | O_EXCL, mode);
            if (fd >= 0 || errno != EEXIST) return {fd, false};
            fd = ::open(name, flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
            if (fd >= 0 || errno != ENOENT) return {fd, true};  // removed in between: create it after all
        }
    default: errno = EINVAL; return {};
    }
}

}  // namespace
}  // namespace win

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (!fileName || creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
        (creationDisposition == TRUNCATE_EXISTING && !(desiredAccess & win::writeRights))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (auto device = win::deviceLinkName(fileName); device && !win::isNullDevice(*device)) {
        auto file = win::DeviceFile::open(*device, desiredAccess, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
        return file ? win::insertHandle(file) : INVALID_HANDLE_VALUE;
    }
    std::optional<std::filesystem::path> path;
    if (win::isNullDevice(fileName)) path = "/dev/null";
    else path = win::hostPath(fileName);
    if (!path) return INVALID_HANDLE_VALUE;

    int flags = win::accessFlags(desiredAccess, creationDisposition) | O_CLOEXEC;
    bool changesData = (flags & O_ACCMODE) != O_RDONLY || creationDisposition == CREATE_ALWAYS;
    if (changesData && win::isReadOnlyFile(*path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    auto opened = win::openWithDisposition(*path, flags, creationDisposition, mode);
    if (opened.fd < 0) {
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : win::errorForPath(errno, *path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat info;
    if (::fstat(opened.fd, &info) == 0 && S_ISDIR(info.st_mode) && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
        ::close(opened.fd);
        SetLastError(ERROR_ACCESS_DENIED);  // a folder opens only for backup semantics
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<win::FileObject>(opened.fd);
    if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) file->deleteOnClose(*path);
    HANDLE handle = win::insertHandle(std::move(file));
    if (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
        SetLastError(opened.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(win::toUtf16(fileName).c_str(), desiredAccess, shareMode, security, creationDisposition,
                       flagsAndAttributes, templateFile);
}
