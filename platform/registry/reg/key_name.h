// Key names as the reg tool takes them: a root (HKLM, HKEY_LOCAL_MACHINE, ...) and a path.
#pragma once

#include <optional>
#include <string>

#include "win/registry.h"

namespace reg {

struct KeyName {
    HKEY root;
    std::u16string rootName;  // the full name, as the tool prints it
    std::u16string path;      // without leading or trailing backslashes

    std::u16string display() const { return path.empty() ? rootName : rootName + u"\\" + path; }
    KeyName child(const std::u16string& name) const { return {root, rootName, path.empty() ? name : path + u"\\" + name}; }
};

// nullopt for an unknown root.
std::optional<KeyName> parseKeyName(std::u16string_view text);

}  // namespace reg
