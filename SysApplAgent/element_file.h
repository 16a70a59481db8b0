// What the tables read of an element's file: its times and size, and its version resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "date_and_time.h"

namespace sysappl {

struct FileProperties {
    std::optional<DateAndTime> created;
    std::optional<DateAndTime> modified;
    uint64_t size = 0;
};

// nullopt when the name is empty or the file cannot be opened.
std::optional<FileProperties> ReadFileProperties(const std::string& fileName);
// The creation date only (the install package table's fallback).
std::optional<DateAndTime> FileCreationDate(const std::string& fileName);

// The product version text: the string of language 040904b0, else of 000004b0, else the fixed product version
// as "%d.%d.%d.%d".
std::optional<std::string> ProductVersion(const std::string& fileName);
// The file type of the fixed file information.
std::optional<DWORD> VersionFileType(const std::string& fileName);

// "InstallPath" and "Name" joined with a backslash; empty when either is empty.
std::string ElementFileName(const std::string& installPath, const std::string& name);

}  // namespace sysappl
