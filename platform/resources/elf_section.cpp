#include "elf_section.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "win/base.h"

namespace win::rsrc {
namespace {

bool readAt(int fd, void* into, size_t size, uint64_t offset) {
    auto p = static_cast<char*>(into);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool fits(uint64_t offset, uint64_t size, uint64_t fileSize) { return offset <= fileSize && size <= fileSize - offset; }

}  // namespace

ElfSection readElfSection(const std::filesystem::path& file, std::string_view sectionName) {
    using Status = ElfSection::Status;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {Status::Unreadable, {}, errno};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {Status::Unreadable, {}, errno};
    if (!S_ISREG(st.st_mode)) return {Status::Unreadable, {}, S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
    auto fileSize = static_cast<uint64_t>(st.st_size);

    Elf64_Ehdr header{};
    if (!readAt(fd.get(), &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return {Status::NotElf, {}, 0};
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum ||
        !fits(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), fileSize))
        return {Status::NoSection, {}, 0};

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!readAt(fd.get(), sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff))
        return {Status::NoSection, {}, 0};
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_type != SHT_STRTAB || !fits(names.sh_offset, names.sh_size, fileSize)) return {Status::NoSection, {}, 0};
    std::vector<char> nameTable(names.sh_size);
    if (!readAt(fd.get(), nameTable.data(), nameTable.size(), names.sh_offset)) return {Status::NoSection, {}, 0};

    for (const Elf64_Shdr& s : sections) {
        if (s.sh_name >= nameTable.size()) continue;
        const char* name = nameTable.data() + s.sh_name;
        size_t maxLength = nameTable.size() - s.sh_name;
        if (strnlen(name, maxLength) != sectionName.size() || sectionName.compare(0, sectionName.size(), name, sectionName.size()) != 0)
            continue;
        if (s.sh_type != SHT_PROGBITS || !fits(s.sh_offset, s.sh_size, fileSize)) return {Status::NoSection, {}, 0};
        std::vector<uint8_t> bytes(s.sh_size);
        if (!readAt(fd.get(), bytes.data(), bytes.size(), s.sh_offset)) return {Status::NoSection, {}, 0};
        return {Status::Found, std::move(bytes), 0};
    }
    return {Status::NoSection, {}, 0};
}

}  // namespace win::rsrc
