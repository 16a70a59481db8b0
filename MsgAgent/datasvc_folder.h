// DataSvc's "Data" folder, where it writes its trap files: "Data" in the folder of its program, which is its
// working folder.
#pragma once

#include <filesystem>
#include <optional>

namespace msgagent {

// From the service "DataSvc"'s program path; nullopt when the service or its program folder is unknown.
std::optional<std::filesystem::path> FindDataSvcDataFolder();

}  // namespace msgagent
