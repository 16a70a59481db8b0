// LoadLibrary, FreeLibrary and GetProcAddress: code modules through dlopen, data files through their
// resource sections.
#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "elf_section.h"
#include "module_resources.h"
#include "win/files.h"
#include "win/resources.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using win::rsrc::isDataModule;

// Any of these flags loads the file as data: only its resource section is read and dlopen is not
// called.
constexpr DWORD kDataFlags = DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE |
                             LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;

struct LoadedCode {
    void* library;
    // LoadLibrary calls not yet matched by FreeLibrary.
    int references;
};
std::mutex g_mutex;
// Keyed by the link map's load base, which is also the HMODULE handed out, so FreeLibrary and
// GetProcAddress find entries by handle.
std::map<uintptr_t, LoadedCode> g_loaded;  // by load base

bool isRegularFile(const fs::path& p) {
    std::error_code ec;
    // A filesystem error counts as "not a regular file" instead of throwing.
    return fs::is_regular_file(p, ec);
}

// ".dll" is appended to a last component without a dot; a trailing dot means "no extension".
std::u16string withDefaultExtension(std::u16string name) {
    // A colon counts as a separator, so "C:foo" gets its extension from "foo"; "dir.v2\\lib"
    // becomes "dir.v2\\lib.dll" and "lib." becomes "lib".
    size_t lastSeparator = name.find_last_of(u"\\/:");
    size_t lastComponent = lastSeparator == std::u16string::npos ? 0 : lastSeparator + 1;
    if (!name.empty() && name.back() == u'.') {
        name.pop_back();
    } else if (name.find(u'.', lastComponent) == std::u16string::npos) {
        name += u".dll";
    }
    return name;
}

std::optional<fs::path> inFolder(const std::u16string& folder, const std::u16string& name) {
    auto path = win::hostPath(folder + u"\\" + name);
    if (path && isRegularFile(*path)) return path;
    return std::nullopt;
}

// The host file of a library name: a path as given, a bare name in the program's folder, then the system folders.
std::optional<fs::path> findLibrary(std::u16string_view fileName) {
    if (fileName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    std::u16string name = withDefaultExtension(std::u16string(fileName));
    // A name with any separator is tried only as given, with no folder search.
    if (name.find_first_of(u"\\/:") != std::u16string::npos) {
        auto path = win::hostPath(name);
        if (path && isRegularFile(*path)) return path;
    } else {
        std::error_code ec;
        // The program's own folder is searched first, when its path can be read.
        fs::path program = fs::read_symlink("/proc/self/exe", ec);
        std::vector<std::u16string> folders;
        if (!ec) folders.push_back(win::windowsPath(program.parent_path()));
        folders.push_back(u"C:\\WINDOWS\\system32");
        folders.push_back(u"C:\\WINDOWS");
        for (const auto& folder : folders)
            if (auto path = inFolder(folder, name)) return path;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return std::nullopt;
}

// Each call makes a distinct data module handle, even for the same file.
HMODULE loadData(const fs::path& file) {
    auto resources = win::rsrc::ResourceFile::load(file);
    if (!resources) return nullptr;
    return win::rsrc::insertDataModule(std::move(resources));
}

HMODULE loadCode(const fs::path& file) {
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Read only to pick the error: a non-ELF file reports a bad format, any other dlopen
        // failure a missing module.
        auto section = win::rsrc::readElfSection(file, win::rsrc::kSectionName);
        SetLastError(section.status == win::rsrc::ElfSection::Status::NotElf ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    link_map* map = nullptr;
    // The load base from the link map becomes the handle.
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        dlclose(library);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(g_mutex);
    auto [it, inserted] = g_loaded.try_emplace(map->l_addr, LoadedCode{library, 0});
    if (!inserted) dlclose(library);  // dlopen counted it again; one handle per module is kept
    ++it->second.references;
    return reinterpret_cast<HMODULE>(map->l_addr);
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD flags) {
    auto file = findLibrary(win::view(fileName));
    if (!file) return nullptr;
    // Any data flag selects data loading; other flag bits are ignored.
    return (flags & kDataFlags) ? loadData(*file) : loadCode(*file);
}

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags) {
    // The narrow name is converted to UTF-16 and takes the same search.
    std::u16string name = win::toUtf16(win::view(fileName));
    return LoadLibraryExW(name.c_str(), reserved, flags);
}

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }
HMODULE LoadLibraryA(LPCSTR fileName) { return LoadLibraryExA(fileName, nullptr, 0); }

BOOL FreeLibrary(HMODULE module) {
    // Data module handles are checked before the code map is searched.
    if (isDataModule(module)) {
        if (win::rsrc::releaseDataModule(module)) return TRUE;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    {
        std::lock_guard lock(g_mutex);
        auto it = g_loaded.find(reinterpret_cast<uintptr_t>(module));
        if (it != g_loaded.end()) {
            // dlclose runs only when the last reference goes, on the one kept handle.
            if (--it->second.references == 0) {
                dlclose(it->second.library);
                g_loaded.erase(it);
            }
            return TRUE;
        }
    }
    // A module the program did not load through us (the program itself, a linked library) stays loaded.
    if (module && win::rsrc::codeModuleFile(module)) return TRUE;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    // Values up to 0xFFFF are treated as ordinals rather than name pointers.
    if (reinterpret_cast<uintptr_t>(procName) <= 0xFFFF) {  // ordinals do not exist for our modules
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (isDataModule(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* library = nullptr;
    bool opened = false;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_loaded.find(reinterpret_cast<uintptr_t>(module));
        // Only the library handle is copied out, so dlsym runs without the lock.
        if (it != g_loaded.end()) library = it->second.library;
    }
    if (!library) {
        auto file = win::rsrc::codeModuleFile(module);
        if (!file) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        std::error_code ec;
        // A null handle or the program's own path opens the program's global scope; any other
        // module is opened with RTLD_NOLOAD, so only a library already mapped is used and nothing
        // new is loaded.
        bool program = !module || *file == fs::read_symlink("/proc/self/exe", ec);
        library = program ? dlopen(nullptr, RTLD_NOW) : dlopen(file->c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!library) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        opened = true;
    }
    void* symbol = dlsym(library, procName);
    // Closing drops only the reference this lookup added.
    if (opened) dlclose(library);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}
