#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "win/files.h"
#include "win/text.h"

namespace win {
namespace {

struct LoadedModule {
    uintptr_t base = 0;
    std::filesystem::path file;
    bool found = false;
};

bool sameFile(const std::filesystem::path& a, const char* b) {
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The path the program was started by, links not resolved (a program linked into C:\Program Files is
// named there), taken when the library loads, before the current directory can change; the kernel's
// resolved path when that one names some other file.
std::filesystem::path startupExecutablePath() {
    std::error_code error;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) resolved.clear();
    if (const auto* used = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
        auto path = std::filesystem::absolute(used, error).lexically_normal();
        if (!error && sameFile(path, "/proc/self/exe")) return path;
    }
    return resolved;
}

const std::filesystem::path executable = startupExecutablePath();

const std::filesystem::path& executablePath() { return executable; }

// Walks the loaded modules (the executable first) until `visit` returns true for one.
template <class Visit>
LoadedModule findModule(Visit visit) {
    struct Search {
        Visit& visit;
        LoadedModule result;
    } search{visit, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            if (!s.visit(*info)) return 0;
            s.result = {info->dlpi_addr, info->dlpi_name && *info->dlpi_name ? info->dlpi_name : executablePath(), true};
            return 1;
        },
        &search);
    return search.result;
}

LoadedModule moduleByHandle(HMODULE module) {
    if (!module) return findModule([](const dl_phdr_info&) { return true; });
    auto base = reinterpret_cast<uintptr_t>(module);
    return findModule([base](const dl_phdr_info& info) { return info.dlpi_addr == base; });
}

bool contains(const dl_phdr_info& info, uintptr_t address) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const auto& segment = info.dlpi_phdr[i];
        uintptr_t start = info.dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && address >= start && address < start + segment.p_memsz) return true;
    }
    return false;
}

// The module's file name in Windows form, or empty with ERROR_MOD_NOT_FOUND.
std::u16string moduleFileName(HMODULE module) {
    auto found = moduleByHandle(module);
    if (!found.found || found.file.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return {};
    }
    return windowsPath(found.file);
}

// Copies a module name the Windows way: a name that does not fit is cut, terminated, and the full
// buffer size is returned with ERROR_INSUFFICIENT_BUFFER.
template <class Char>
DWORD copyModuleName(const std::basic_string<Char>& name, Char* buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (name.size() + 1 > size) {
        std::memcpy(buffer, name.data(), (size - 1) * sizeof(Char));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
    buffer[name.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(name.size());
}

}  // namespace

HMODULE moduleOf(const void* address) {
    auto target = reinterpret_cast<uintptr_t>(address);
    auto found = findModule([target](const dl_phdr_info& info) { return contains(info, target); });
    return found.found ? reinterpret_cast<HMODULE>(found.base) : nullptr;
}

}  // namespace win

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    auto name = win::moduleFileName(module);
    if (name.empty()) return 0;
    return win::copyModuleName(name, fileName, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    auto name = win::moduleFileName(module);
    if (name.empty()) return 0;
    return win::copyModuleName(win::toUtf8(name), fileName, size);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (!moduleName) return reinterpret_cast<HMODULE>(win::moduleByHandle(nullptr).base);
    // A name without an extension means a ".dll"; a name is compared without regard to case.
    std::u16string wanted(moduleName);
    wanted = wanted.substr(wanted.find_last_of(u"\\/") == std::u16string::npos ? 0 : wanted.find_last_of(u"\\/") + 1);
    if (wanted.find(u'.') == std::u16string::npos) wanted += u".dll";
    auto found = win::findModule([&wanted](const dl_phdr_info& info) {
        std::filesystem::path file = info.dlpi_name && *info.dlpi_name ? info.dlpi_name : win::executablePath();
        return win::equalNoCase(win::toUtf16(file.filename().string()), wanted);
    });
    if (!found.found) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(found.base);
}
