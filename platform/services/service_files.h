// Where a service's run-time files live below the machine root: its status record, its locks and its
// output under <root>/services/, its control socket under <root>/run/services/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace win::svc {

// The file name stem for a service: its name in lower case when that is a plain short name, else a hash
// of it, so that names differing only in case share their files.
std::string fileStem(std::u16string_view serviceName);

std::filesystem::path servicesDirectory();  // created on first use
std::filesystem::path statusRecordPath(std::u16string_view serviceName);
std::filesystem::path stateLockPath(std::u16string_view serviceName);
std::filesystem::path handleLockPath(std::u16string_view serviceName);
std::filesystem::path outputLogPath(std::u16string_view serviceName);
std::filesystem::path databaseLockPath();

std::filesystem::path controlSocketDirectory();  // created on first use
std::filesystem::path controlSocketPath(std::u16string_view serviceName);

}  // namespace win::svc
