// Modules (dladdr), symbols and source lines (libdw) of the calling process. One session per process,
// used under one lock.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "exports.h"

namespace {

// Names come back demangled by default until SymSetOptions clears SYMOPT_UNDNAME. The value is
// atomic, so SymGetSymFromAddr can read it, and Get and Set can run, without sessionLock.
std::atomic<DWORD> symbolOptions{SYMOPT_UNDNAME};
// Guards the session pointer and every libdwfl call made on it.
std::mutex sessionLock;
// Stays null until SymInitialize succeeds, and becomes null again after SymCleanup.
Dwfl* session = nullptr;

// Finds the ELF files of the running process through /proc, and their debug information by the
// standard search.
const Dwfl_Callbacks callbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    nullptr,
};

// Reports the process's modules (again, after libraries were loaded).
bool reportModules() {
    // Callers hold sessionLock. The report is opened in add mode, so modules already known stay,
    // and it is closed even when reading the process's maps fails.
    dwfl_report_begin_add(session);
    bool reported = dwfl_linux_proc_report(session, getpid()) == 0;
    dwfl_report_end(session, nullptr, nullptr);
    return reported;
}

// Callers hold sessionLock. A miss triggers one fresh report of the modules, so a library loaded
// after SymInitialize is found on the second lookup.
Dwfl_Module* moduleAt(DWORD64 address) {
    if (!session) return nullptr;
    Dwfl_Module* module = dwfl_addrmodule(session, address);
    if (!module && reportModules()) module = dwfl_addrmodule(session, address);
    return module;
}

// Copies at most room - 1 characters and always writes a terminator; a room of zero writes
// nothing.
void copyText(char* target, size_t room, const char* text) {
    if (!room) return;
    std::strncpy(target, text, room - 1);
    target[room - 1] = '\0';
}

// __cxa_demangle returns a malloc'd buffer or null. A name that is not mangled, such as a C
// function, fails and comes back as given.
std::string demangled(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && readable) ? readable : name;
    std::free(readable);
    return result;
}

}  // namespace

IMAGEHLP_EXPORT DWORD SymGetOptions() { return symbolOptions; }

IMAGEHLP_EXPORT DWORD SymSetOptions(DWORD options) {
    symbolOptions = options;
    return options;
}

// The process handle, search path and invade flag are ignored. A second call keeps the existing
// session and returns TRUE. On failure the session is ended and left null.
IMAGEHLP_EXPORT BOOL SymInitialize(HANDLE, PCSTR, BOOL) {
    std::lock_guard<std::mutex> hold(sessionLock);
    if (session) return TRUE;
    session = dwfl_begin(&callbacks);
    if (!session) return FALSE;
    if (!reportModules()) {
        dwfl_end(session);
        session = nullptr;
        return FALSE;
    }
    return TRUE;
}

// Always returns TRUE, even when no session was open.
IMAGEHLP_EXPORT BOOL SymCleanup(HANDLE) {
    std::lock_guard<std::mutex> hold(sessionLock);
    if (session) dwfl_end(session);
    session = nullptr;
    return TRUE;
}

// Uses dladdr only, so it needs neither the session nor the lock; it returns 0 for an address in
// no loaded object.
IMAGEHLP_EXPORT DWORD64 SymGetModuleBase(HANDLE, DWORD64 address) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fbase) return 0;
    return reinterpret_cast<DWORD64>(info.dli_fbase);
}

IMAGEHLP_EXPORT BOOL SymGetModuleInfo(HANDLE, DWORD64 address, PIMAGEHLP_MODULE module) {
    Dl_info info{};
    if (!module || !dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fbase) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // dladdr may give an empty file name for the main program; the name is then read from
    // /proc/self/exe. readlink does not terminate the name, so only the bytes it returned are
    // used.
    std::string image = info.dli_fname && *info.dli_fname ? info.dli_fname : "";
    if (image.empty()) {
        char self[4096];
        ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        image.assign(self, length > 0 ? static_cast<size_t>(length) : 0);
    }
    // If the path has no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole string
    // is kept.
    std::string base = image.substr(image.find_last_of('/') + 1);
    module->BaseOfImage = reinterpret_cast<DWORD64>(info.dli_fbase);
    module->SymType = SymDia;
    // The module name stops at the first dot: "libwin_files.so" becomes "libwin_files".
    copyText(module->ModuleName, sizeof module->ModuleName, base.substr(0, base.find('.')).c_str());
    copyText(module->ImageName, sizeof module->ImageName, image.c_str());
    copyText(module->LoadedImageName, sizeof module->LoadedImageName, image.c_str());
    return TRUE;
}

// The base is returned unchanged. With an open session the modules are reported again, so
// libraries loaded since are found; before SymInitialize nothing happens.
IMAGEHLP_EXPORT DWORD64 SymLoadModule(HANDLE, HANDLE, PCSTR, PCSTR, DWORD64 base, DWORD) {
    std::lock_guard<std::mutex> hold(sessionLock);
    if (session) reportModules();
    return base;
}

IMAGEHLP_EXPORT BOOL SymGetSymFromAddr(HANDLE, DWORD64 address, DWORD64* displacement, PIMAGEHLP_SYMBOL symbol) {
    // A MaxNameLength of 0 is refused, because copyText would then have no room for even the
    // terminator.
    if (!symbol || symbol->MaxNameLength == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(sessionLock);
    Dwfl_Module* module = moduleAt(address);
    GElf_Off offset = 0;
    GElf_Sym elfSymbol{};
    const char* name =
        module ? dwfl_module_addrinfo(module, address, &offset, &elfSymbol, nullptr, nullptr, nullptr) : nullptr;
    if (!name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    std::string text = (symbolOptions & SYMOPT_UNDNAME) ? demangled(name) : name;
    copyText(symbol->Name, symbol->MaxNameLength, text.c_str());
    // The symbol's start is the address minus the offset into it: 0x1010 with an offset of 0x10
    // gives 0x1000.
    symbol->Address = address - offset;
    symbol->Size = static_cast<DWORD>(elfSymbol.st_size);
    if (displacement) *displacement = offset;
    return TRUE;
}

IMAGEHLP_EXPORT BOOL SymGetLineFromAddr(HANDLE, DWORD64 address, PDWORD displacement, PIMAGEHLP_LINE line) {
    if (!line) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(sessionLock);
    Dwfl_Module* module = moduleAt(address);
    Dwfl_Line* found = module ? dwfl_module_getsrc(module, address) : nullptr;
    Dwarf_Addr lineAddress = 0;
    int lineNumber = 0;
    const char* file = found ? dwfl_lineinfo(found, &lineAddress, &lineNumber, nullptr, nullptr, nullptr) : nullptr;
    if (!file) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    line->LineNumber = static_cast<DWORD>(lineNumber);
    // The file name points at text held by the libdwfl session rather than a copy, so it is valid
    // only until SymCleanup ends the session.
    line->FileName = const_cast<char*>(file);
    line->Address = lineAddress;
    // The displacement is the distance from the line's first address: 0x1234 against a line at
    // 0x1230 gives 4.
    if (displacement) *displacement = static_cast<DWORD>(address - lineAddress);
    return TRUE;
}
