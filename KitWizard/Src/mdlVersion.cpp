#include "mdlVersion.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "KitError.h"
#include "Procedure.h"
#include "RegistryAPI.h"

namespace {

constexpr long kOverflow = 6;
constexpr const char* kServerKey = "Software\\Keldrin\\";

int16_t highHalf(int32_t value) { return static_cast<int16_t>(static_cast<uint32_t>(value) >> 16); }
int16_t lowHalf(int32_t value) { return static_cast<int16_t>(static_cast<uint32_t>(value) & 0xFFFF); }

// The leading decimal number of a piece (blanks skipped, an optional sign), 0 when there is none.
int16_t leadingNumber(const std::string& piece) {
    long long number = 0;
    bool negative = false, signSeen = false;
    for (char c : piece) {
        if (c == ' ' || c == '\t') continue;
        if ((c == '-' || c == '+') && !signSeen) {
            negative = c == '-';
            signSeen = true;
        } else if (c >= '0' && c <= '9') {
            signSeen = true;
            number = number * 10 + (c - '0');
            if (number > 100000) break;  // already out of range
        } else {
            break;
        }
    }
    if (negative) number = -number;
    if (number < std::numeric_limits<int16_t>::min() || number > std::numeric_limits<int16_t>::max())
        throw KitError(kOverflow, "Overflow");
    return static_cast<int16_t>(number);
}

}  // namespace

VersionInfo getQuentaVersion() {
    return runProcedure("mdlVersion", "getQuentaVersion", VersionInfo{}, [&](Procedure& p, VersionInfo& version) {
        int32_t versionNumber = 0, buildNumber = 0;
        p.step([&] {
            versionNumber = regLong(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, kServerKey, "Version Number",
                                                               RegistryAPI::kLong, RegValue{}));
        });
        p.step([&] {
            buildNumber = regLong(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, kServerKey, "Build Number",
                                                             RegistryAPI::kLong, RegValue{}));
        });
        version.major = highHalf(versionNumber);
        version.minor = lowHalf(versionNumber);
        version.build = highHalf(buildNumber);
        version.revision = lowHalf(buildNumber);
        version.text = std::to_string(version.major) + "." + std::to_string(version.minor) + "(" +
                       std::to_string(version.build) + "." + std::to_string(version.revision) + ")";
    });
}

namespace mdlVersion {

std::string formatVersionString(const VersionInfo& version) {
    auto part = [](int16_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%03d", std::abs(static_cast<int>(value)));
        return (value < 0 ? "-" : "") + std::string(text);
    };
    return part(version.major) + "." + part(version.minor) + "." + part(version.build) + "." + part(version.revision);
}

VersionInfo parseVersionString(const std::string& text) {
    VersionInfo version;
    int16_t* parts[] = {&version.major, &version.minor, &version.build, &version.revision};
    size_t next = 0;
    std::string piece;
    auto take = [&] {
        if (next < 4) *parts[next++] = leadingNumber(piece);
        piece.clear();
    };
    for (char c : text) {
        if (c == '(' || c == '.' || c == ')') take();
        else piece += c;
    }
    if (!piece.empty()) take();
    return version;
}

}  // namespace mdlVersion
