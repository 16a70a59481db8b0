/*
 * Maps a service name to paths below the machine root, running create_directories for the folder
 * on each call. Every per-service path goes through fileStem, so a name's status record, locks,
 * log and socket share one stem.
 */
#include "service_files.h"

#include <cstdint>
#include <cstdio>

#include "win/files.h"
#include "win/text.h"

namespace win::svc {
namespace {

constexpr size_t kMaxPlainStem = 48;  // keeps socket paths well inside sun_path

bool isPlainStemChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Errors are ignored and the path is returned either way; a failure shows only when a caller uses
// the path.
std::filesystem::path ensureDirectory(std::filesystem::path dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

// Lower-cases first so that names differing in case agree. A result of plain characters, at most
// 48 long and not starting with '.', is used as is, e.g. "Spooler" gives "spooler". Anything else
// becomes '~' and 16 hex digits of the hash. '~' is not a plain character, so a hashed stem cannot
// equal a plain one.
std::string fileStem(std::u16string_view serviceName) {
    std::string lower = toUtf8(toLower(serviceName));
    bool plain = !lower.empty() && lower.size() <= kMaxPlainStem && lower[0] != '.';
    for (char c : lower) plain = plain && isPlainStemChar(c);
    if (plain) return lower;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : lower) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // 24 bytes hold the '~', the 16 hex digits and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "~%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

std::filesystem::path servicesDirectory() { return ensureDirectory(machineRoot() / "services"); }

std::filesystem::path statusRecordPath(std::u16string_view serviceName) {
    return servicesDirectory() / (fileStem(serviceName) + ".status");
}

std::filesystem::path stateLockPath(std::u16string_view serviceName) {
    return servicesDirectory() / (fileStem(serviceName) + ".lock");
}

std::filesystem::path handleLockPath(std::u16string_view serviceName) {
    return servicesDirectory() / (fileStem(serviceName) + ".handles");
}

std::filesystem::path outputLogPath(std::u16string_view serviceName) {
    return servicesDirectory() / (fileStem(serviceName) + ".log");
}

// The one lock that all services share, beside the per-service files.
std::filesystem::path databaseLockPath() { return servicesDirectory() / "database.lock"; }

std::filesystem::path controlSocketDirectory() { return ensureDirectory(machineRoot() / "run" / "services"); }

std::filesystem::path controlSocketPath(std::u16string_view serviceName) {
    return controlSocketDirectory() / (fileStem(serviceName) + ".sock");
}

}  // namespace win::svc
