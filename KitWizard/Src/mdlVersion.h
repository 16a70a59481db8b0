// The installed server's version and the fixed-width "000.000.000.000" form that sorts as text.
#pragma once

#include <cstdint>
#include <string>

struct VersionInfo {
    int16_t major = 0, minor = 0, build = 0, revision = 0;
    std::string text;  // major.minor(build.revision); empty when parsed
};

// The server's version from its registry key; all zeros when there is none.
VersionInfo getQuentaVersion();

namespace mdlVersion {

// Each part with at least three digits, joined by ".".
std::string formatVersionString(const VersionInfo& version);
// Parts split at "(", "." and ")"; each the leading number of its piece. Raises KitError 6 when a
// number does not fit 16 bits.
VersionInfo parseVersionString(const std::string& text);

}  // namespace mdlVersion
