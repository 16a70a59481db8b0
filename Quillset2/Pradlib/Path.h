// CPath: a Windows path text with its components, a filtered folder iterator, locations and file-system
// operations on the path.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "win/base.h"

class CPath {
public:
    CPath() = default;
    CPath(std::u16string_view text) : text_(text) {}
    CPath(const CPath& other) : text_(other.text_) {}
    CPath& operator=(const CPath& other);
    CPath& operator=(std::u16string_view text);
    ~CPath();

    const std::u16string& Text() const { return text_; }
    operator const std::u16string&() const { return text_; }

    // Both full paths compared without regard to case.
    bool operator==(const CPath& other) const;
    bool operator!=(const CPath& other) const { return !(*this == other); }

    // ---- Components: drive (letter without colon, or \\server\share), folder (no trailing backslash
    // unless it is the root), name, extension (no dot). Null pointers are skipped.
    void GetComponents(std::u16string* drive, std::u16string* folder, std::u16string* name,
                       std::u16string* extension) const;
    // False, and the text unchanged, when the joined text would not fit in MAX_PATH characters.
    bool SetComponents(std::u16string_view drive, std::u16string_view folder, std::u16string_view name,
                       std::u16string_view extension);

    std::u16string GetDrive() const;
    std::u16string GetDirectory() const;
    std::u16string GetName() const;
    std::u16string GetExtension() const;
    std::u16string GetDriveDirectory() const;
    std::u16string GetNameExtension() const;

    bool SetDriveDirectory(std::u16string_view text);
    bool SetDirectory(std::u16string_view text, bool leadingBackslash = true);
    bool SetName(std::u16string_view name);
    bool SetExtension(std::u16string_view extension);
    bool SetNameExtension(std::u16string_view text);
    bool AppendDirectory(std::u16string_view text);
    // Hands out and removes the folder's last component; false (and an empty out text) when the folder
    // is empty or the root.
    bool RemoveLastDirectory(std::u16string* removed = nullptr);
    void Empty() { text_.clear(); }
    bool IsUNCPath() const { return text_.starts_with(u"\\\\"); }

    // The text made absolute against the current folder; empty when it does not fit in MAX_PATH.
    std::u16string GetFullPath() const;
    bool MakeFullPath();
    std::u16string GetShortPath() const;

    // ---- Walking. The filter holds attribute bits: 0 passes every entry that is not a folder; any
    // other filter passes the entries that share a bit with it and agree with it on the folder bit.
    // With the folder bit, names beginning with "." are passed over and the path names the folder
    // itself ("d:\setup\sub\"); otherwise the entry becomes name and extension.
    bool Exists() const;
    bool FindFirst(DWORD filter = 0);
    bool FindNext();

    // ---- Locations (each sets the path; false when the platform gives nothing).
    bool SetToWindowsDirectory();
    bool SetToSystemDirectory();
    bool SetToCurrentDirectory();
    bool SetToProgramFile();
    bool SetToProgramDirectory();
    bool SetToTempDirectory();
    bool SetToWindowsHelpDirectory();
    bool SetToDriveRoot();
    bool SetToProgramFilesDirectory();
    bool SetToCommonFilesDirectory();
    bool SetToIniFileBesideProgram(std::u16string_view name, std::u16string_view extension = u"ini");
    bool SetToIniFileBesideProgram(UINT nameResourceId);
    bool SetToIniFileInWindowsDirectory();

    // Shell folders by identifier: desktop 0 and 16, programs 2, favourites 6, startup 7, send-to 9,
    // start menu 11, fonts 20, common start menu 22, common programs 23, common desktop 25. The user's
    // folders are the XDG ones (the desktop of the user's folders, the menu's applications and the
    // autostart folder of the base folders); the others are the machine root's Windows folders
    // ("C:\Documents and Settings\<user>\Favorites", "...\SendTo", "C:\WINDOWS\Fonts", "...\All Users\...").
    // Throws COleException(E_INVALIDARG) for another identifier.
    bool SetToSpecialFolder(int folderId);
    bool SetToStartMenuDirectory() { return SetToSpecialFolder(11); }
    bool SetToStartupDirectory() { return SetToSpecialFolder(7); }
    bool SetToProgramsDirectory() { return SetToSpecialFolder(2); }
    bool SetToDesktop() { return SetToSpecialFolder(0); }
    bool SetToSendToDirectory() { return SetToSpecialFolder(9); }
    bool SetToFontsDirectory() { return SetToSpecialFolder(20); }
    bool SetToFavoritesDirectory() { return SetToSpecialFolder(6); }
    // The common folders are always there in this form: the user's folders are never needed instead.
    bool SetToCommonProgramsDirectory() { return SetToSpecialFolder(23); }
    bool SetToCommonStartMenuDirectory() { return SetToSpecialFolder(22); }
    bool SetToDesktopDirectory() { return SetToSpecialFolder(16); }
    bool SetToCommonDesktopDirectory() { return SetToSpecialFolder(25); }

    // ---- File-system operations on the path.
    // A new name of 8 random hexadecimal digits (or the current name followed by random digits up to
    // 8 characters): true as soon as no entry has it, or after the first try when it need not be new;
    // false when every try met one.
    bool MakeUniqueName(bool mustNotExist, int tries);
    bool MakeUniqueNameAfterCurrent(bool mustNotExist, int tries);
    // Random hexadecimal digits from the system's random source, at most 20.
    static std::u16string GetRandomText(int digits);
    bool Delete(bool makeWritable = false);
    bool Rename(std::u16string_view newName);
    DWORD GetAttributes() const;
    bool SetAttributes(DWORD attributes);
    struct FileStatus {
        uint64_t size;
        std::time_t created, modified, accessed;
        DWORD attributes;
    };
    uint64_t GetSize() const;
    std::time_t GetModifiedTime() const;
    // False, and the status untouched, when nothing is at the path.
    bool GetFileStatus(FileStatus& status) const;
    bool FolderExists() const;
    bool FolderIsEmpty() const;
    UINT GetDriveType() const;
    bool IsRemovableDrive() const { return GetDriveType() == 2; }
    bool IsRemoteDrive() const { return GetDriveType() == 4; }
    bool IsCDRomDrive() const { return GetDriveType() == 5; }
    bool IsRAMDrive() const { return GetDriveType() == 6; }
    bool IsValidDrive() const { return GetDriveType() != 1; }
    uint64_t GetFreeBytes() const;
    uint64_t GetTotalBytes() const;
    uint64_t GetFreeKilobytes() const { return GetFreeBytes() / 1024; }
    uint64_t GetTotalKilobytes() const { return GetTotalBytes() / 1024; }
    DWORD GetBytesPerCluster() const;
    bool ChangeToDirectory() const;
    bool RemoveDirectory() const;
    bool CreateDirectory(bool createParents = true) const;
    // The same; a folder that cannot be created throws CFileException with the run-time library's error.
    void CreateDirectoryOrThrow(bool createParents = true) const;
    bool CanCreateDirectory() const;

    // The text shortened to fit a width measured by `extent`: leading folder components become "...",
    // then characters are dropped behind a leading "...".
    std::u16string GetDisplayName(int width, const std::function<int(std::u16string_view)>& extent) const;

private:
    bool passesFilter(DWORD attributes, std::u16string_view name) const;
    bool moveToEntry(std::u16string_view name, bool first);
    void closeSearch();
    bool setFolderLocation(std::u16string_view folder);
    bool setFromRegistryFolder(std::u16string_view valueName);

    std::u16string text_;
    DWORD filter_ = 0;
    HANDLE findFile_ = nullptr;
};
