// Windows language ids, the three-letter codes of the wizard's resource files, and POSIX locale names.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct LanguageEntry {
    int32_t id;
    std::string_view code;    // empty: no resource file code
    std::string_view locale;  // POSIX name; empty: none
};

std::span<const LanguageEntry> languageTable();
