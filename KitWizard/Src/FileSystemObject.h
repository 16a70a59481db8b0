// The file operations of the installers on Windows paths: existence, the system folder, and copies that
// replace their target in one step with a file owned by the administrator and writable by no one else
// (the SNMP service and DataSvc load code from the kit's folders).
#pragma once

#include <optional>
#include <string>

namespace fso {

constexpr long kFileNotFound = 53;
constexpr long kFileAlreadyExists = 58;
constexpr long kPermissionDenied = 70;
constexpr long kPathNotFound = 76;

bool fileExists(const std::string& path);
bool folderExists(const std::string& path);
// The system folder, "C:\WINDOWS\system32".
std::string systemFolder();
// The folder part of a path: everything before its last backslash.
std::string parentFolder(const std::string& path);
// Raises KitError 53 when the file is not there (the attribute reset of a missing file).
void requireFile(const std::string& path);
// Copies the file onto the target, replacing it: written under a temporary name in the target's folder,
// owned by root when run by root, mode 0644 (0755 for a source with an execute bit), then renamed into
// place; temporaries left by a copy that was cut short are removed first. Raises KitError 53/70/76.
void copyFile(const std::string& source, const std::string& target);
// Creates the folder (its parent must exist). Raises KitError 58 when something has its name, 76 when its
// parent is missing, 70 when it cannot be made there.
void createFolder(const std::string& path);
// Removes the file; a missing file is no failure. Raises KitError 70 when it cannot be removed.
void deleteFile(const std::string& path);
// Removes the folder and then each parent up to (not including) the stop folder, as long as they are empty.
void removeEmptyFolders(const std::string& folder, const std::string& stopFolder);
// The folder's creation time (its modification time where the file system keeps none); nullopt when it
// cannot be read.
std::optional<long long> folderCreationTime(const std::string& path);

}  // namespace fso
