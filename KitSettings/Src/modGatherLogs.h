// Gathering the kit's log files from the places they are written into one new private folder under the
// temporary folder: DataSvc's and MsgAgent's logs, the SNMP service's debug log, the log manager's files
// for DataSvc and the wizard's run logs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace modGatherLogs {

constexpr const char* kLogManagerKey = "SOFTWARE\\Keldrin\\ZiVezUzi\\1.0";

struct Failure {
    std::string file;    // the source, as a host path
    std::string reason;
};

struct Gathering {
    std::filesystem::path folder;        // empty when it could not be made
    std::string error;                   // why not
    std::vector<std::string> copied;     // file names in the folder
    std::vector<Failure> failures;       // files that could not be copied
};

// Told before each file is copied: files done, files in all, the file's name.
using Progress = std::function<void(size_t done, size_t total, const std::string& file)>;

// Copies every log file of the four places into a folder made for this gathering (mode 0700, files 0600).
// Only files lying directly in a source folder are taken; symbolic links are never followed (and reported);
// a place whose folder or registry value is missing is skipped.
Gathering gatherLogFiles(const Progress& progress);

}  // namespace modGatherLogs
