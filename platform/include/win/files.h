// Files, paths and the machine root: Windows paths translated onto the host file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "win/base.h"

constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

namespace win {

// ---- Machine root and path translation ---------------------------------------------------------

// The machine's root folder: $ORVIK_ROOT, or /var/lib/orvik. Read at each call.
std::filesystem::path machineRoot();

// A Windows path as a host path. C: is <root>/drive_c, Z: is the host's /; '\' and '/' both separate;
// a relative path is taken against the current directory; "." and ".." are resolved; a component that does
// not exist in the exact case is looked up case-insensitively. An unmapped drive gives nullopt with
// ERROR_PATH_NOT_FOUND, a path too long nullopt with ERROR_FILENAME_EXCED_RANGE.
std::optional<std::filesystem::path> hostPath(std::u16string_view windowsPath);

// A host path in Windows form: below <root>/drive_c as C:\..., anything else as Z:\...
std::u16string windowsPath(const std::filesystem::path& hostPath);

// ---- File handles ------------------------------------------------------------------------------

// The object behind a file or pipe handle: it owns a POSIX file descriptor.
class FileObject : public KernelObject {
public:
    explicit FileObject(int fd);
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    int fd() const { return fd_; }

    // A pipe or socket: reading nothing means the writer has gone (ERROR_BROKEN_PIPE).
    bool isStream() const { return isStream_; }
    // A regular file: a read returns short only at its end.
    bool isRegularFile() const { return isRegularFile_; }

    // Host path removed when the object goes (FILE_FLAG_DELETE_ON_CLOSE).
    void deleteOnClose(std::filesystem::path path) { deleteOnClose_ = std::move(path); }

private:
    int fd_;
    bool isStream_ = false;
    bool isRegularFile_ = false;
    std::filesystem::path deleteOnClose_;
};

// ---- Modules -----------------------------------------------------------------------------------

// The module (its load base, as an HMODULE) that contains an address; null if none does.
// A module's handle is its load base; a module loaded as a data file has the low bit set.
HMODULE moduleOf(const void* address);

// True when a name matches a DOS wildcard pattern ('*', '?', "*.*" also matching names without a dot),
// without regard to case.
bool matchesWildcard(std::u16string_view pattern, std::u16string_view name);

// ---- Errors ------------------------------------------------------------------------------------

// The Win32 error code for an errno value of a system call (ERROR_GEN_FAILURE for those without one).
DWORD errorFromErrno(int error);

}  // namespace win

// ---- Constants ---------------------------------------------------------------------------------
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// Internal is the request's NTSTATUS (STATUS_PENDING, 0x103, while it runs), InternalHigh its byte count.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };
struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

// ---- Files -------------------------------------------------------------------------------------
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
BOOL FlushFileBuffers(HANDLE file);
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime, LPFILETIME lastWriteTime);

BOOL DeleteFileW(LPCWSTR fileName);
BOOL DeleteFileA(LPCSTR fileName);
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR pathName);
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes);
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation);

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName);
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData);
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData);
BOOL FindClose(HANDLE findFile);

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);
// Clusters are the file system's fragments in 512-byte sectors; counts beyond 32 bits are capped.
BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;
UINT GetDriveTypeW(LPCWSTR rootPathName);  // C: and Z: are fixed drives; nothing else is mapped

// ---- Devices -----------------------------------------------------------------------------------
// CreateFile of "\\.\NAME" opens a device of a driver loaded by the machine's driver host (through its
// symbolic link "\DosDevices\NAME"); the share mode and the creation disposition are ignored. A missing
// device gives ERROR_FILE_NOT_FOUND; a user other than root and the host's own gets ERROR_ACCESS_DENIED. On a
// handle opened with FILE_FLAG_OVERLAPPED, ReadFile, WriteFile and DeviceIoControl given an OVERLAPPED return
// FALSE with ERROR_IO_PENDING when the driver makes the request pending; the completion fills the OVERLAPPED
// and sets its event (reset when the request starts). A request the driver completes at once returns its
// result at once: TRUE (the OVERLAPPED filled and its event set), or FALSE with the error of a refusal (the
// event left unset). Without an OVERLAPPED they wait. A driver's NTSTATUS comes back as the Win32 error
// (STATUS_CANCELLED as ERROR_OPERATION_ABORTED). CloseHandle cancels what is still pending on the handle and
// waits for those completions; if the driver host goes, pending requests complete with ERROR_DEV_NOT_EXIST.
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD METHOD_IN_DIRECT = 1;
constexpr DWORD METHOD_OUT_DIRECT = 2;
constexpr DWORD METHOD_NEITHER = 3;
constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD FILE_READ_ACCESS = 1;
constexpr DWORD FILE_WRITE_ACCESS = 2;
constexpr DWORD FILE_DEVICE_NETWORK = 0x00000012;
constexpr DWORD FILE_DEVICE_NULL = 0x00000015;
constexpr DWORD FILE_DEVICE_UNKNOWN = 0x00000022;
constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr DWORD DEVICE_TYPE_FROM_CTL_CODE(DWORD code) { return (code >> 16) & 0xFFFF; }
constexpr DWORD METHOD_FROM_CTL_CODE(DWORD code) { return code & 3; }

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
// With wait FALSE a request still running gives ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
BOOL CancelIo(HANDLE file);  // every request pending on the handle
// The request of this OVERLAPPED (every one for NULL); ERROR_NOT_FOUND when none is pending.
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

namespace win {
// The Win32 error of an NTSTATUS a driver completed a request with.
DWORD win32ErrorOfNtStatus(uint32_t status);
}  // namespace win

// ---- Path names ----------------------------------------------------------------------------------
// The full Windows form of a path (current directory, ".", ".." and separators resolved; no file system
// lookup). Returns the length, or the size needed with the NUL; *filePart points at the last component.
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
// There are no short names: the path of an existing file is returned as it is.
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength);

// ---- The C runtime's file calls: 0 on success, -1 with errno set ------------------------------------
int _wchdir(const WCHAR* path);
int _wmkdir(const WCHAR* path);
int _wrmdir(const WCHAR* path);
int _wremove(const WCHAR* path);
int _wrename(const WCHAR* oldName, const WCHAR* newName);
// The current directory in Windows form; a null buffer is allocated (free()) at least `size` long.
WCHAR* _wgetcwd(WCHAR* buffer, int size);
// The full path of a relative one (the current directory for null or empty); a null buffer is allocated.
WCHAR* _wfullpath(WCHAR* absolutePath, const WCHAR* relativePath, size_t maxLength);

// ---- Current directory, system folders, computer name ------------------------------------------
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR pathName);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);

// ---- Modules -----------------------------------------------------------------------------------
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// ---- Initialization files ------------------------------------------------------------------------
// Sets key=value in [section] of an initialization file, creating the file, the section or the key as
// needed (the file is replaced in one step); a null value removes the key, a null key the whole section.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
