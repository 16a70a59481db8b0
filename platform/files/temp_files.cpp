#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "posix_error.h"
#include "string_result.h"
#include "win/files.h"
#include "win/text.h"

namespace {

constexpr size_t maxPrefixLength = 3;
constexpr UINT uniqueRange = 0xFFFF;  // names use the values 1..FFFF

// Where a search for a free name starts: spread across processes and across calls of one process,
// so that concurrent callers rarely try the same names.
UINT firstCandidate() {
    static std::atomic<UINT> calls{0};
    UINT seed = static_cast<UINT>(GetTickCount()) ^ (static_cast<UINT>(getpid()) * 2654435761u) ^ (calls++ * 40503u);
    return seed % uniqueRange + 1;
}

std::u16string fileName(std::u16string_view prefix, UINT unique) {
    return std::u16string(prefix.substr(0, maxPrefixLength)) + win::format(u"%X.TMP", unique);
}

std::u16string tempName(std::u16string_view folder, std::u16string_view prefix, UINT unique) {
    std::u16string name(folder);
    if (!name.empty() && name.back() != u'\\' && name.back() != u'/') name += u'\\';
    return name + fileName(prefix, unique);
}

}  // namespace

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    return win::copyOrRequiredSize(win::windowsPath(win::machineRoot() / "drive_c" / "TEMP") + u"\\", buffer,
                                   bufferLength);
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName) {
    if (!pathName || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string_view prefix = win::view(prefixString);
    unique &= uniqueRange;
    if (unique != 0) {
        // The caller chose the number: the name is made, no file is created.
        auto name = tempName(pathName, prefix, unique);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        win::copyOrRequiredSize(name, tempFileName, MAX_PATH);
        return unique;
    }
    auto folder = win::hostPath(pathName);
    if (!folder) return 0;
    UINT candidate = firstCandidate();
    for (UINT tried = 0; tried < uniqueRange; ++tried, candidate = candidate % uniqueRange + 1) {
        auto name = tempName(pathName, prefix, candidate);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        // O_EXCL makes the name ours even against other processes creating names in the same folder.
        auto host = *folder / win::toUtf8(fileName(prefix, candidate));
        int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            win::copyOrRequiredSize(name, tempFileName, MAX_PATH);
            return candidate;
        }
        if (errno != EEXIST) {
            SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_DIRECTORY : win::errorFromErrno(errno));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);  // every name is taken
    return 0;
}
