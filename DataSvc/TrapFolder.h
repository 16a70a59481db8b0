// The "Data" folder under DataSvc's working directory, where trap files are written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace datasvc {

// "<current directory>\Data".
std::u16string dataFolderPath();

// Creates the folder, readable by its owner only, when it is missing. False when it cannot be made.
bool ensureDataFolder();

// A file's last write time, with the file system's full precision; empty when it cannot be read.
std::optional<std::filesystem::file_time_type> lastWriteTime(const std::u16string& path);
bool setLastWriteTime(const std::u16string& path, std::filesystem::file_time_type time);

}  // namespace datasvc
