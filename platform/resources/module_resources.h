// The resources of modules: files read as data, and the files of loaded code modules.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "resource_image.h"
#include "win/base.h"

namespace win::rsrc {

// A file's resource section, parsed. A file without one has no entries.
class ResourceFile {
public:
    // Null with the last error set: ERROR_FILE_NOT_FOUND (or the errno's error) when the file cannot be read,
    // ERROR_BAD_EXE_FORMAT when it is not an ELF file.
    static std::shared_ptr<const ResourceFile> load(const std::filesystem::path& file);

    struct Lookup {
        const EntryView* entry = nullptr;
        bool otherLanguage = false;  // the id exists, not in the language asked for
    };
    // A default language (0, LANG_USER_DEFAULT, LANG_SYSTEM_DEFAULT) prefers US English, then neutral,
    // then any; any other language must match exactly.
    Lookup find(Kind kind, uint32_t id, DWORD language) const;

private:
    std::vector<uint8_t> bytes_;
    std::vector<EntryView> entries_;  // views into bytes_
};

constexpr bool isDataModule(HMODULE module) { return (reinterpret_cast<uintptr_t>(module) & 1) != 0; }

// A handle for a file mapped as data, and its release.
HMODULE insertDataModule(std::shared_ptr<const ResourceFile> file);
bool releaseDataModule(HMODULE module);

// The host file of a loaded code module (null: the program); nullopt when no module has that base.
std::optional<std::filesystem::path> codeModuleFile(HMODULE module);

// The resources of any module handle, null with the last error set (ERROR_MOD_NOT_FOUND for an unknown handle).
std::shared_ptr<const ResourceFile> moduleResources(HMODULE module);

}  // namespace win::rsrc
