/*
 * Maps module handles to parsed resource files. Data modules are heap objects kept in a set and
 * handed out as their address with the low bit set; code modules are found by load base among the
 * mapped ELF objects, and their resource file is loaded once per path and cached.
 * ResourceFile::load reads the resource section and keeps its bytes together with entry views into
 * them, and find picks an entry by kind, id and language. One mutex guards both registries.
 */
#include "module_resources.h"

#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "elf_section.h"

namespace win::rsrc {
namespace {

constexpr DWORD kEnglishUs = 0x0409;

bool isDefaultLanguage(DWORD language) {
    // Zero and these two values all mean a request for the default language.
    return language == 0 || language == 0x0400 || language == 0x0800;
}

DWORD errorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        // Any other errno becomes a generic open failure.
        default: return ERROR_OPEN_FAILED;
    }
}

struct DataModule {
    // Shared, so a caller holding the resource file keeps it alive after the module is freed.
    std::shared_ptr<const ResourceFile> file;
};

std::mutex g_mutex;
std::set<DataModule*> g_dataModules;
// Entries are removed only after a failed load, so a code module's resources stay cached.
std::map<std::filesystem::path, std::shared_ptr<const ResourceFile>> g_codeModuleFiles;

}  // namespace

std::shared_ptr<const ResourceFile> ResourceFile::load(const std::filesystem::path& file) {
    ElfSection section = readElfSection(file, kSectionName);
    switch (section.status) {
        case ElfSection::Status::Unreadable: SetLastError(errorFromErrno(section.error)); return nullptr;
        case ElfSection::Status::NotElf: SetLastError(ERROR_BAD_EXE_FORMAT); return nullptr;
        // A valid ELF file without the section gives an empty resource file rather than an error.
        case ElfSection::Status::NoSection: return std::make_shared<ResourceFile>();
        case ElfSection::Status::Found: break;
    }
    auto result = std::make_shared<ResourceFile>();
    result->bytes_ = std::move(section.bytes);
    // Entries are views into this object's own bytes; an image that fails to parse leaves the file
    // empty instead of failing the load.
    if (auto image = ImageView::parse(result->bytes_)) result->entries_ = image->entries();
    return result;
}

ResourceFile::Lookup ResourceFile::find(Kind kind, uint32_t id, DWORD language) const {
    Lookup result;
    const EntryView* neutral = nullptr;
    const EntryView* first = nullptr;
    for (const EntryView& e : entries_) {
        if (e.kind != kind || e.id != id) continue;
        // For a default request: US English returns at once, else the first language-neutral
        // entry, else the first entry of any language.
        if (isDefaultLanguage(language)) {
            if (e.language == kEnglishUs) return {&e, false};
            if (e.language == 0 && !neutral) neutral = &e;
            if (!first) first = &e;
        } else if (e.language == language) {
            return {&e, false};
        } else {
            result.otherLanguage = true;
        }
    }
    if (isDefaultLanguage(language)) result.entry = neutral ? neutral : first;
    return result;
}

HMODULE insertDataModule(std::shared_ptr<const ResourceFile> file) {
    auto module = new DataModule{std::move(file)};
    std::lock_guard lock(g_mutex);
    g_dataModules.insert(module);
    // A new'd DataModule is at least 2-aligned, so bit 0 is free to tag the handle; it is masked
    // off to get the pointer back.
    return reinterpret_cast<HMODULE>(reinterpret_cast<uintptr_t>(module) | 1);
}

bool releaseDataModule(HMODULE handle) {
    auto module = reinterpret_cast<DataModule*>(reinterpret_cast<uintptr_t>(handle) & ~uintptr_t{1});
    {
        std::lock_guard lock(g_mutex);
        // An unknown or already released handle is rejected before delete, so a second FreeLibrary
        // fails instead of freeing twice.
        if (g_dataModules.erase(module) == 0) return false;
    }
    // Deleted outside the lock; callers still holding the file's shared pointer keep the file
    // alive.
    delete module;
    return true;
}

std::optional<std::filesystem::path> codeModuleFile(HMODULE module) {
    struct Search {
        uintptr_t base = 0;
        bool found = false;
        std::string name;
    } search;
    search.base = reinterpret_cast<uintptr_t>(module);
    // A null handle skips the search and falls through to the program's own path.
    if (module) {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                auto s = static_cast<Search*>(data);
                // Matches the load base exactly, the same value loadCode hands out as the handle.
                if (info->dlpi_addr != s->base) return 0;
                s->found = true;
                // The main program reports an empty name, so it too resolves to /proc/self/exe
                // below.
                s->name = info->dlpi_name ? info->dlpi_name : "";
                return 1;
            },
            &search);
        if (!search.found) return std::nullopt;
    }
    if (!search.name.empty()) return std::filesystem::path(search.name);
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self;
}

std::shared_ptr<const ResourceFile> moduleResources(HMODULE module) {
    if (isDataModule(module)) {
        auto data = reinterpret_cast<DataModule*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t{1});
        std::lock_guard lock(g_mutex);
        if (!g_dataModules.count(data)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return data->file;
    }
    auto file = codeModuleFile(module);
    if (!file) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(g_mutex);
    // Creates an empty slot under the lock; a failed load removes it so a later call tries again.
    auto& cached = g_codeModuleFiles[*file];
    if (!cached) {
        // The load runs while the mutex is held, so concurrent lookups wait for it.
        cached = ResourceFile::load(*file);
        if (!cached) {
            g_codeModuleFiles.erase(*file);
            return nullptr;
        }
    }
    return cached;
}

}  // namespace win::rsrc
