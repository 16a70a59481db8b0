// Stack listings through the process-wide symbol engine. The engine's calls share process-wide state,
// so a whole walk and its formatting run under one lock.
#include <mutex>
#include <string>

#include "KdException.h"
#include "KdSymbolEngine.h"
#include "win/files.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

// Recursive because GetStackText holds the lock while calling WalkStack and FormatStackAddresses,
// which lock it again.
std::recursive_mutex walkLock;
CKdSymbolEngine* engine = nullptr;
// Not owned. While it is set, it replaces the lazily created engine for every later call.
CKdSymbolEngine* injectedEngine = nullptr;
// Holds the result of SymInitialize, so a failed initialisation is tried again on the next walk.
bool engineInitialised = false;

CKdSymbolEngine& currentEngine() {
    if (injectedEngine) return *injectedEngine;
    if (!engine) engine = new CKdSymbolEngine;  // kept for the life of the process
    return *engine;
}

// Resolved from the library on every call rather than through the engine object. A missing library
// or export gives null as the callback's result.
PVOID functionTableAccess(HANDLE process, DWORD64 base) {
    HMODULE library = CKdSymbolEngine::LibraryModule();
    FARPROC found = library ? GetProcAddress(library, "SymFunctionTableAccess") : nullptr;
    if (!found) return nullptr;
    return reinterpret_cast<PSYM_FUNCTION_TABLE_ACCESS>(reinterpret_cast<void*>(found))(process, base);
}

// Adapts StackWalkGetModuleBase to the callback form StackWalk expects.
DWORD64 moduleBaseCallback(HANDLE process, DWORD64 address) { return StackWalkGetModuleBase(process, address); }

// "C:\dir/app.exe" gives "app.exe"; a path without a slash is returned whole.
std::string baseName(const char* path) {
    std::string text(path);
    size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

// Passing null goes back to the process-wide engine.
void SetStackWalkEngine(CKdSymbolEngine* replacement) {
    std::lock_guard<std::recursive_mutex> hold(walkLock);
    injectedEngine = replacement;
}

void WalkStack(std::vector<DWORD64>& addresses, int framesToSkip) {
    std::lock_guard<std::recursive_mutex> hold(walkLock);
    CKdSymbolEngine& symbols = currentEngine();
    // Without the library, the vector is left unchanged.
    if (!symbols.IsLoaded()) return;
    if (!engineInitialised) {
        // Line loading is switched on so that SymGetLineFromAddr can report a file and line.
        symbols.SymSetOptions(symbols.SymGetOptions() | SYMOPT_LOAD_LINES);
        engineInitialised = symbols.SymInitialize(GetCurrentProcess(), nullptr, FALSE);
    }
    CONTEXT context;
    // The walk starts from this function's own registers, read as x64 Rip, Rsp and Rbp, which
    // matches the AMD64 machine passed to StackWalk.
    RtlCaptureContext(&context);
    STACKFRAME frame{};
    frame.AddrPC = {context.Rip, 0, AddrModeFlat};
    frame.AddrStack = {context.Rsp, 0, AddrModeFlat};
    frame.AddrFrame = {context.Rbp, 0, AddrModeFlat};
    // At most 512 frames are walked.
    for (int index = 0; index < 512; ++index) {
        if (!symbols.StackWalk(IMAGE_FILE_MACHINE_AMD64, GetCurrentThread(), &frame, &context, functionTableAccess,
                               moduleBaseCallback))
            break;
        // Frames 0 through framesToSkip are dropped, so framesToSkip 2 keeps frames from index 3
        // on. Zero program counters are left out, and addresses are appended to what the vector
        // already holds.
        if (index > framesToSkip && frame.AddrPC.Offset != 0) addresses.push_back(frame.AddrPC.Offset);
    }
}

// Takes no lock itself; FormatStackAddresses calls it while holding walkLock. A line looks like
// "0x…  app.exe: Func + 12 bytes", then an indented "file, Line n".
void FormatCodeAddress(DWORD64 address, CKdString& text) {
    CKdSymbolEngine& symbols = currentEngine();
    std::u16string line = win::format(u"0x%016llX ", static_cast<unsigned long long>(address));
    IMAGEHLP_MODULE module{};
    module.SizeOfStruct = sizeof module;
    if (symbols.SymGetModuleInfo(address, &module))
        line += win::toUtf16(baseName(module.ImageName)) + u": ";
    else
        line += u"<unknown module>: ";
    // Room for the header plus the 512 name characters allowed by MaxNameLength.
    alignas(IMAGEHLP_SYMBOL) char storage[sizeof(IMAGEHLP_SYMBOL) + 512] = {};
    auto* symbol = reinterpret_cast<IMAGEHLP_SYMBOL*>(storage);
    symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL);
    symbol->MaxNameLength = 512;
    DWORD64 displacement = 0;
    if (symbols.SymGetSymFromAddr(address, &displacement, symbol)) {
        line += win::toUtf16(symbol->Name);
        // A zero displacement is left out of the line.
        if (displacement) line += win::format(u" + %llu bytes", static_cast<unsigned long long>(displacement));
        IMAGEHLP_LINE source{};
        source.SizeOfStruct = sizeof source;
        DWORD lineDisplacement = 0;
        // Source information is added only when a symbol was found and a file name came back.
        if (symbols.SymGetLineFromAddr(address, &lineDisplacement, &source) && source.FileName)
            line += u"\r\n\t\t" + win::toUtf16(source.FileName) + win::format(u", Line %lu", source.LineNumber);
    } else {
        line += u"<unknown symbol>";
    }
    text += CKdString(line.c_str());
}

void FormatStackAddresses(const std::vector<DWORD64>& addresses, CKdString& text, int outerFramesToDrop) {
    std::lock_guard<std::recursive_mutex> hold(walkLock);
    // Any earlier contents of text are discarded.
    text = CKdString();
    // Drops the outermost callers from the end: 10 addresses with 3 dropped leaves 7, and dropping
    // as many as there are or more leaves none.
    size_t kept = addresses.size() > static_cast<size_t>(outerFramesToDrop) ? addresses.size() - outerFramesToDrop : 0;
    for (size_t i = 0; i < kept; ++i) {
        FormatCodeAddress(addresses[i], text);
        text += CKdString(u"\r\n");
    }
}

// The lock is held across the walk and the formatting, so another thread cannot switch engines in
// between.
void GetStackText(CKdString& text, int framesToSkip, int outerFramesToDrop) {
    std::lock_guard<std::recursive_mutex> hold(walkLock);
    std::vector<DWORD64> addresses;
    WalkStack(addresses, framesToSkip);
    FormatStackAddresses(addresses, text, outerFramesToDrop);
}

// Uses the engine's module information when it has any. Otherwise it finds the module containing
// the address, registers it with the engine and returns its base, or 0 when no module holds the
// address.
DWORD64 StackWalkGetModuleBase(HANDLE, DWORD64 address) {
    CKdSymbolEngine& symbols = currentEngine();
    IMAGEHLP_MODULE module{};
    module.SizeOfStruct = sizeof module;
    if (symbols.SymGetModuleInfo(address, &module)) return module.BaseOfImage;
    HMODULE base = win::moduleOf(reinterpret_cast<const void*>(address));
    if (!base) return 0;
    WCHAR path[MAX_PATH];
    if (GetModuleFileNameW(base, path, MAX_PATH)) {
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // Registering the module lets later symbol and line lookups in it succeed. The file handle
        // is open only for this call.
        symbols.SymLoadModule(file, win::toUtf8(path).c_str(), nullptr, reinterpret_cast<DWORD64>(base), 0);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    return reinterpret_cast<DWORD64>(base);
}
