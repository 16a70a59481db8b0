#include <cstdlib>

#include "win/files.h"

namespace win {

std::filesystem::path machineRoot() {
    const char* root = std::getenv("ORVIK_ROOT");
    return root && *root ? std::filesystem::path(root) : std::filesystem::path("/var/lib/orvik");
}

}  // namespace win
