// CPath's file-system operations: names, deletion, attributes, folders and drives.
#include <algorithm>
#include <cerrno>
#include <random>
#include <vector>

#include "Path.h"
#include "PathErrors.h"
#include "win/files.h"
#include "win/text.h"

namespace {

std::u16string insideFolder(const CPath& path, std::u16string_view name) {
    std::u16string folder = path.GetDriveDirectory();
    if (!folder.ends_with(u'\\')) folder += u'\\';
    CPath inside(folder);
    inside.SetNameExtension(name);
    return inside.Text();
}

bool fileData(const CPath& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return GetFileAttributesExW(path.Text().c_str(), GetFileExInfoStandard, &data);
}

std::time_t unixTime(const FILETIME& time) {
    uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601
    return ticks < kUnixEpochTicks ? 0 : static_cast<std::time_t>((ticks - kUnixEpochTicks) / 10000000ull);
}

std::u16string driveRoot(const CPath& path) {
    CPath root(path);
    return root.SetToDriveRoot() ? root.Text() : std::u16string();
}

}  // namespace

bool CPath::MakeUniqueName(bool mustNotExist, int tries) {
    for (int i = 0; i < tries; ++i)
        if (SetName(GetRandomText(8)) && (!mustNotExist || !Exists())) return true;
    return false;
}

bool CPath::MakeUniqueNameAfterCurrent(bool mustNotExist, int tries) {
    std::u16string current = GetName();
    int digits = current.size() < 8 ? static_cast<int>(8 - current.size()) : 0;
    for (int i = 0; i < tries; ++i)
        if (SetName(current + GetRandomText(digits)) && (!mustNotExist || !Exists())) return true;
    return false;
}

std::u16string CPath::GetRandomText(int digits) {
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    constexpr int kMostDigits = 20;
    std::random_device source;
    std::u16string text;
    while (static_cast<int>(text.size()) < std::min(digits, kMostDigits)) text += hex[source() & 0xF];
    return text;
}

bool CPath::Delete(bool makeWritable) {
    if (makeWritable) {
        DWORD attributes = GetAttributes();
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetAttributes(attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    _wremove(text_.c_str());
    return GetAttributes() == INVALID_FILE_ATTRIBUTES;
}

bool CPath::Rename(std::u16string_view newName) {
    std::u16string target(newName);
    if (_wrename(text_.c_str(), target.c_str()) != 0) return false;
    text_ = std::move(target);
    return true;
}

DWORD CPath::GetAttributes() const { return GetFileAttributesW(text_.c_str()); }

bool CPath::SetAttributes(DWORD attributes) { return SetFileAttributesW(text_.c_str(), attributes); }

uint64_t CPath::GetSize() const {
    FileStatus status{};
    return GetFileStatus(status) ? status.size : 0;
}

std::time_t CPath::GetModifiedTime() const {
    FileStatus status{};
    return GetFileStatus(status) ? status.modified : 0;
}

bool CPath::GetFileStatus(FileStatus& status) const {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!fileData(*this, data)) return false;
    status = {(static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, unixTime(data.ftCreationTime),
              unixTime(data.ftLastWriteTime), unixTime(data.ftLastAccessTime), data.dwFileAttributes};
    return true;
}

bool CPath::FolderExists() const { return CPath(insideFolder(*this, u"*.*")).Exists(); }

bool CPath::FolderIsEmpty() const {
    CPath files(insideFolder(*this, u"*.*"));
    return !files.FindFirst(0);
}

UINT CPath::GetDriveType() const {
    std::u16string root = driveRoot(*this);
    return GetDriveTypeW(root.c_str());
}

uint64_t CPath::GetFreeBytes() const {
    ULARGE_INTEGER free{}, total{}, totalFree{};
    std::u16string root = driveRoot(*this);
    return GetDiskFreeSpaceExW(root.c_str(), &free, &total, &totalFree) ? free.QuadPart : 0;
}

uint64_t CPath::GetTotalBytes() const {
    ULARGE_INTEGER free{}, total{}, totalFree{};
    std::u16string root = driveRoot(*this);
    return GetDiskFreeSpaceExW(root.c_str(), &free, &total, &totalFree) ? total.QuadPart : 0;
}

DWORD CPath::GetBytesPerCluster() const {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    std::u16string root = driveRoot(*this);
    if (!GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) return 0;
    return sectorsPerCluster * bytesPerSector;
}

bool CPath::ChangeToDirectory() const { return _wchdir(GetDriveDirectory().c_str()) == 0; }

bool CPath::RemoveDirectory() const { return _wrmdir(GetDriveDirectory().c_str()) == 0; }

bool CPath::CreateDirectory(bool createParents) const {
    if (FolderExists()) return true;
    std::u16string folder = GetDriveDirectory();
    if (_wmkdir(folder.c_str()) == 0) return true;
    if (!createParents) return false;
    CPath parent(*this);
    if (!parent.RemoveLastDirectory() || !parent.CreateDirectory(true)) return false;
    return _wmkdir(folder.c_str()) == 0;
}

void CPath::CreateDirectoryOrThrow(bool createParents) const {
    if (!CreateDirectory(createParents)) throw CFileException(errno, GetDriveDirectory());
}

bool CPath::CanCreateDirectory() const {
    // The missing folders from the first existing ancestor down are made, then removed again.
    std::vector<CPath> missing;
    CPath folder(*this);
    while (!folder.FolderExists()) {
        missing.push_back(folder);
        if (!folder.RemoveLastDirectory()) break;
    }
    bool created = CreateDirectory(true);
    for (const CPath& made : missing) made.RemoveDirectory();
    return created;
}

std::u16string CPath::GetDisplayName(int width, const std::function<int(std::u16string_view)>& extent) const {
    if (extent(text_) < width) return text_;
    std::u16string drive, folder, name, extension;
    GetComponents(&drive, &folder, &name, &extension);
    std::u16string tail = extension.empty() ? name : name + u"." + extension;
    std::u16string head = drive.empty() ? std::u16string() : IsUNCPath() ? drive : drive + u":";
    // Leading folder components give way to "...", one at a time.
    std::vector<std::u16string> components;
    for (size_t start = 0; start < folder.size();) {
        size_t end = folder.find(u'\\', start);
        if (end == folder.npos) end = folder.size();
        if (end > start) components.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    for (size_t dropped = 1; dropped <= components.size(); ++dropped) {
        std::u16string candidate = head + u"...";
        for (size_t i = dropped; i < components.size(); ++i) candidate += u"\\" + components[i];
        candidate += u"\\" + tail;
        if (extent(candidate) < width) return candidate;
    }
    // Then characters go from the front of what is left, behind a leading "...".
    std::u16string rest = tail;
    while (!rest.empty() && extent(u"..." + rest) >= width) rest.erase(0, 1);
    return rest.empty() ? std::u16string() : u"..." + rest;
}
