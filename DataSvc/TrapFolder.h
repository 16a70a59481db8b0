// The "Data" folder under DataSvc's working directory, where trap files are written.
#pragma once

#include <string>

namespace datasvc {

// "<current directory>\Data".
std::u16string dataFolderPath();

// Creates the folder, readable by its owner only, when it is missing. False when it cannot be made.
bool ensureDataFolder();

}  // namespace datasvc
