// The installed-applications data file "SysApplData.dat": tab-separated records in version sections, newest
// server version first. The whole file is checked before anything is published from it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct SysApplApplication {
    std::string name, placeholder, adminPage, manufacturer;
};

struct SysApplElement {
    std::string application, name, placeholder, type;
    std::array<int32_t, 6> roles{};  // RoleExec, RoleExclusive, RolePrimary, RoleRequired, RoleDepen, RoleUnknown
};

using SysApplRecord = std::variant<SysApplApplication, SysApplElement>;

struct SysApplSection {
    std::string version;                // as written in its "version" record
    std::vector<SysApplRecord> records; // in file order
};

struct SysApplDataResult {
    std::optional<SysApplSection> section;  // the section that applies; none when no section matches
    std::vector<std::string> errors;        // one text per damaged line; the file is unusable when not empty
};

// Reads the file's text for a server version in the "000.000.000.000" form. `trace` is given the run log's
// lines about the file: each line that is not a comment or a label with its fields, and each version compared
// with the server's. A line of tabs and blanks only is traced and passed over.
SysApplDataResult parseSysApplData(const std::string& text, const std::string& formattedServerVersion,
                                   const std::function<void(const std::string& text)>& trace);
