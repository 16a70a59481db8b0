// The level words of a log configuration file: the root category's and the SnmpTrace logger's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace LogConfig {

// The level names the window offers for the configuration files.
bool isLevelName(std::string_view level);

// The level word of the file's last root-category line ("1" read as "ERROR"); "" when there is none or the
// file cannot be read.
std::string readLogLevel(const std::filesystem::path& file);

// Puts the level into every root-category and SnmpTrace line, all lines ended with CR LF. The file is
// replaced at once by a renamed temporary file with the old file's owner and mode; on any failure (an
// unknown level, a matching line without a "," after its "=", an I/O error) the file stays as it was.
bool writeLogLevel(const std::filesystem::path& file, std::string_view level);

}  // namespace LogConfig
