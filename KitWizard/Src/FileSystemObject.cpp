#include "FileSystemObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "KitError.h"
#include "win/files.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace fso {

namespace {

std::optional<fs::path> hostOf(const std::string& path) { return win::hostPath(win::toUtf16(path)); }

fs::path requireHost(const std::string& path) {
    auto host = hostOf(path);
    if (!host) throw KitError(kPathNotFound, "Path not found: " + path);
    return *host;
}

[[noreturn]] void raiseErrno(int error, const std::string& path) {
    if (error == ENOENT || error == ENOTDIR) throw KitError(kPathNotFound, "Path not found: " + path);
    if (error == EACCES || error == EPERM || error == EROFS) throw KitError(kPermissionDenied, "Permission denied: " + path);
    throw KitError(kPermissionDenied, std::string(std::strerror(error)) + ": " + path);
}

// Writes the whole of `in` into `out`.
bool copyContents(int in, int out) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += put;
        }
    }
}

// Temporaries of an earlier copy onto the same target that was cut short (".<name>.XXXXXX").
void removeStaleTemporaries(const fs::path& target) {
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) ::unlink(it->path().c_str());
    }
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool fileExists(const std::string& path) {
    auto host = hostOf(path);
    std::error_code ec;
    return host && fs::is_regular_file(*host, ec);
}

bool folderExists(const std::string& path) {
    auto host = hostOf(path);
    std::error_code ec;
    return host && fs::is_directory(*host, ec);
}

std::string systemFolder() {
    WCHAR buffer[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return win::toUtf8(std::u16string_view(buffer, length));
}

std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void requireFile(const std::string& path) {
    if (!fileExists(path)) throw KitError(kFileNotFound, "File not found: " + path);
}

void copyFile(const std::string& source, const std::string& target) {
    auto sourceHost = hostOf(source);
    std::error_code ec;
    if (!sourceHost || !fs::is_regular_file(*sourceHost, ec)) throw KitError(kFileNotFound, "File not found: " + source);
    fs::path targetHost = requireHost(target);

    removeStaleTemporaries(targetHost);
    Fd in{::open(sourceHost->c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat sourceStat {};
    if (in.fd < 0 || ::fstat(in.fd, &sourceStat) != 0) raiseErrno(errno, source);
    std::string temporary = (targetHost.parent_path() / ("." + targetHost.filename().string() + ".XXXXXX")).string();
    Fd out{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (out.fd < 0) raiseErrno(errno, target);
    const mode_t mode = (sourceStat.st_mode & S_IXUSR) ? 0755 : 0644;
    bool written = copyContents(in.fd, out.fd) && (::geteuid() != 0 || ::fchown(out.fd, 0, 0) == 0) &&
                   ::fchmod(out.fd, mode) == 0 && ::fsync(out.fd) == 0;
    int error = errno;
    if (written && ::rename(temporary.c_str(), targetHost.c_str()) == 0) return;
    if (written) error = errno;
    ::unlink(temporary.c_str());
    raiseErrno(error, target);
}

void createFolder(const std::string& path) {
    const fs::path host = requireHost(path);
    if (::mkdir(host.c_str(), 0755) == 0) return;
    if (errno == EEXIST) throw KitError(kFileAlreadyExists, "File already exists: " + path);
    raiseErrno(errno, path);
}

void deleteFile(const std::string& path) {
    auto host = hostOf(path);
    if (!host) return;
    if (::unlink(host->c_str()) != 0 && errno != ENOENT) raiseErrno(errno, path);
}

void removeEmptyFolders(const std::string& folder, const std::string& stopFolder) {
    auto host = hostOf(folder);
    auto stop = hostOf(stopFolder);
    if (!host || !stop) return;
    for (fs::path current = *host; current != *stop && current.has_relative_path(); current = current.parent_path())
        if (::rmdir(current.c_str()) != 0) return;
}

std::optional<long long> folderCreationTime(const std::string& path) {
    auto host = hostOf(path);
    if (!host) return std::nullopt;
    struct statx info {};
    if (::statx(AT_FDCWD, host->c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return std::nullopt;
    if (info.stx_mask & STATX_BTIME) return info.stx_btime.tv_sec;
    return info.stx_mtime.tv_sec;
}

}  // namespace fso
