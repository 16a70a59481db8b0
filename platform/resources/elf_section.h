// Reads one section of an ELF file without loading it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace win::rsrc {

struct ElfSection {
    enum class Status { Found, NoSection, NotElf, Unreadable } status;
    std::vector<uint8_t> bytes;
    int error = 0;  // errno when Unreadable
};

ElfSection readElfSection(const std::filesystem::path& file, std::string_view sectionName);

}  // namespace win::rsrc
