// CPath's locations: the machine's folders, the program's own file and folder, and ini files.
#include "Path.h"
#include "RegStrng.h"
#include "win/files.h"
#include "win/resources.h"

namespace {

using FolderQuery = UINT (*)(LPWSTR, UINT);

std::u16string queried(FolderQuery query) {
    WCHAR buffer[MAX_PATH];
    UINT length = query(buffer, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::u16string() : std::u16string(buffer, length);
}

UINT tempPath(LPWSTR buffer, UINT size) { return GetTempPathW(size, buffer); }

UINT currentDirectory(LPWSTR buffer, UINT size) { return GetCurrentDirectoryW(size, buffer); }

UINT programFile(LPWSTR buffer, UINT size) { return GetModuleFileNameW(nullptr, buffer, size); }

}  // namespace

bool CPath::setFolderLocation(std::u16string_view folder) { return !folder.empty() && SetDriveDirectory(folder); }

bool CPath::SetToWindowsDirectory() { return setFolderLocation(queried(GetWindowsDirectoryW)); }

bool CPath::SetToSystemDirectory() { return setFolderLocation(queried(GetSystemDirectoryW)); }

bool CPath::SetToCurrentDirectory() { return setFolderLocation(queried(currentDirectory)); }

bool CPath::SetToTempDirectory() { return setFolderLocation(queried(tempPath)); }

bool CPath::SetToProgramFile() {
    std::u16string file = queried(programFile);
    if (file.empty()) return false;
    text_ = std::move(file);
    return true;
}

bool CPath::SetToProgramDirectory() { return SetToProgramFile() && SetNameExtension({}); }

bool CPath::SetToWindowsHelpDirectory() { return SetToWindowsDirectory() && AppendDirectory(u"Help"); }

bool CPath::SetToDriveRoot() {
    return SetComponents(GetDrive(), u"\\", {}, {});
}

bool CPath::setFromRegistryFolder(std::u16string_view valueName) {
    CRegistryString folder(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion", valueName);
    if (!folder.IsEmpty()) return SetDriveDirectory(folder.Get());
    if (!GetDrive().empty()) return SetToDriveRoot();
    return SetToSystemDirectory();
}

bool CPath::SetToProgramFilesDirectory() { return setFromRegistryFolder(u"ProgramFilesDir"); }

bool CPath::SetToCommonFilesDirectory() { return setFromRegistryFolder(u"CommonFilesDir"); }

bool CPath::SetToIniFileBesideProgram(std::u16string_view name, std::u16string_view extension) {
    return SetToProgramDirectory() && SetName(name) && SetExtension(extension);
}

bool CPath::SetToIniFileBesideProgram(UINT nameResourceId) {
    WCHAR name[MAX_PATH];
    if (LoadStringW(nullptr, nameResourceId, name, MAX_PATH) <= 0) return false;
    return SetToProgramDirectory() && SetNameExtension(name) && (!GetExtension().empty() || SetExtension(u"ini"));
}

bool CPath::SetToIniFileInWindowsDirectory() {
    std::u16string name = GetName();
    return SetToWindowsDirectory() && SetName(name) && SetExtension(u"ini");
}
