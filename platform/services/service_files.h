// Where a service's run-time files live below the machine root: its status record, its locks and its
// output under <root>/services/, its control socket under <root>/run/services/. Each is named by the
// service's name in lower case (a hash of it when that is not a plain short name), so that names
// differing only in case share their files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace win::svc {

std::filesystem::path servicesDirectory();  // created on first use
std::filesystem::path statusRecordPath(std::u16string_view serviceName);
std::filesystem::path stateLockPath(std::u16string_view serviceName);
std::filesystem::path handleLockPath(std::u16string_view serviceName);
std::filesystem::path outputLogPath(std::u16string_view serviceName);
std::filesystem::path databaseLockPath();

std::filesystem::path controlSocketDirectory();  // created on first use
std::filesystem::path controlSocketPath(std::u16string_view serviceName);

}  // namespace win::svc
