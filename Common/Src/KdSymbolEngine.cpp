/*
 * Binds to IMAGEHLP.DLL, loaded once from the system folder, and resolves its exports into
 * m_entries by index. Each Sym wrapper fetches its entry and returns 0, FALSE or null when the
 * entry is missing. SymInitialize records the process handle that the later calls pass, so it has
 * to come first. A second constructor takes a ready table, which lets callers substitute entry
 * points. Version queries read the file version resource of an already loaded module.
 */
#include "KdSymbolEngine.h"

#include <string>
#include <vector>

#include "win/files.h"

// The names are looked up by index, so their order has to match the entry indexes the methods use.
const char* const CKdSymbolEngine::entryNames[entryCount] = {
    "SymGetLineFromAddr", "SymGetLineFromName", "SymGetLineNext", "SymGetLinePrev", "SymMatchFileName",
    "StackWalk", "SymSetOptions", "SymGetOptions", "SymCleanup", "SymEnumerateModules", "SymEnumerateSymbols",
    "EnumerateLoadedModules", "SymFunctionTableAccess", "SymGetModuleInfo", "SymGetModuleBase",
    "SymGetSymFromAddr", "SymGetSymFromName", "SymGetSymNext", "SymGetSymPrev", "SymInitialize",
    "SymGetSearchPath", "SymSetSearchPath", "SymLoadModule", "SymUnloadModule", "SymUnDName",
    "SymRegisterCallback",
};

HMODULE CKdSymbolEngine::LibraryModule() {
    // Loaded once by its full path in the system folder, never through the search path.
    static HMODULE module = [] {
        WCHAR folder[MAX_PATH];
        UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        // A failed or truncated system path gives a null module, and engines built on it report
        // not loaded.
        if (length == 0 || length >= MAX_PATH) return HMODULE{};
        return LoadLibraryW((std::u16string(folder, length) + u"\\IMAGEHLP.DLL").c_str());
    }();
    return module;
}

CKdSymbolEngine::CKdSymbolEngine() {
    HMODULE module = LibraryModule();
    m_loaded = module != nullptr;
    if (!m_loaded) return;
    for (int i = 0; i < entryCount; ++i) {
        // Entries GetLineFromName through MatchFileName are looked up only if GetLineFromAddr was
        // already found. This needs its index to come before that range in the loop.
        bool lineHelper = i >= GetLineFromName && i <= MatchFileName;
        if (lineHelper && !m_entries[GetLineFromAddr]) continue;
        m_entries[i] = GetProcAddress(module, entryNames[i]);
    }
}

// Marked as loaded whatever the table holds; a null entry makes its method fail.
CKdSymbolEngine::CKdSymbolEngine(const FARPROC (&entries)[entryCount]) : m_loaded(true) {
    for (int i = 0; i < entryCount; ++i) m_entries[i] = entries[i];
}

BOOL CKdSymbolEngine::GetModuleVersion(const WCHAR* moduleName, DWORD* mostSignificant,
                                       DWORD* leastSignificant) const {
    *mostSignificant = *leastSignificant = 0;
    // GetModuleHandleW only finds modules already loaded in the process; it does not load one.
    HMODULE module = GetModuleHandleW(moduleName);
    WCHAR path[MAX_PATH];
    if (!module || !GetModuleFileNameW(module, path, MAX_PATH)) return FALSE;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (!size) return FALSE;
    std::vector<BYTE> block(size * 2);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path, handle, static_cast<DWORD>(block.size()), block.data()) ||
        !VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&info), &length) || !info)
        return FALSE;
    *mostSignificant = info->dwFileVersionMS;
    *leastSignificant = info->dwFileVersionLS;
    return TRUE;
}

BOOL CKdSymbolEngine::GetImagehlpVersion(DWORD* mostSignificant, DWORD* leastSignificant) const {
    return GetModuleVersion(u"IMAGEHLP.DLL", mostSignificant, leastSignificant);
}

BOOL CKdSymbolEngine::GetPdbVersion(DWORD* mostSignificant, DWORD* leastSignificant) const {
    // MSDBI.DLL is tried first, and MSPDB50.DLL only if that fails.
    return GetModuleVersion(u"MSDBI.DLL", mostSignificant, leastSignificant) ||
           GetModuleVersion(u"MSPDB50.DLL", mostSignificant, leastSignificant);
}

BOOL CKdSymbolEngine::SymInitialize(HANDLE process, PCSTR searchPath, BOOL invade) {
    // The handle is stored even when the entry is missing.
    m_process = process;
    auto call = entry<PSYM_INITIALIZE>(Initialize);
    return call ? call(process, searchPath, invade) : FALSE;
}

DWORD CKdSymbolEngine::SymGetOptions() const {
    auto call = entry<PSYM_GET_OPTIONS>(GetOptions);
    return call ? call() : 0;
}

DWORD CKdSymbolEngine::SymSetOptions(DWORD options) const {
    auto call = entry<PSYM_SET_OPTIONS>(SetOptions);
    return call ? call(options) : 0;
}

BOOL CKdSymbolEngine::SymCleanup() const {
    auto call = entry<PSYM_CLEANUP>(Cleanup);
    return call ? call(m_process) : FALSE;
}

BOOL CKdSymbolEngine::StackWalk(DWORD machine, HANDLE thread, LPSTACKFRAME frame, PVOID context,
                                PFUNCTION_TABLE_ACCESS_ROUTINE functionTable,
                                PGET_MODULE_BASE_ROUTINE moduleBase) const {
    auto call = entry<PSTACK_WALK>(Walk);
    // The memory-read and address-translation routines are passed as null, leaving them to the
    // library's defaults.
    return call ? call(machine, m_process, thread, frame, context, nullptr, functionTable, moduleBase, nullptr)
                : FALSE;
}

PVOID CKdSymbolEngine::SymFunctionTableAccess(DWORD64 base) const {
    auto call = entry<PSYM_FUNCTION_TABLE_ACCESS>(FunctionTableAccess);
    return call ? call(m_process, base) : nullptr;
}

BOOL CKdSymbolEngine::SymGetModuleInfo(DWORD64 address, PIMAGEHLP_MODULE module) const {
    auto call = entry<PSYM_GET_MODULE_INFO>(GetModuleInfo);
    return call ? call(m_process, address, module) : FALSE;
}

DWORD64 CKdSymbolEngine::SymGetModuleBase(DWORD64 address) const {
    auto call = entry<PSYM_GET_MODULE_BASE>(GetModuleBase);
    return call ? call(m_process, address) : 0;
}

DWORD64 CKdSymbolEngine::SymLoadModule(HANDLE file, PCSTR imageName, PCSTR moduleName, DWORD64 base,
                                       DWORD size) const {
    auto call = entry<PSYM_LOAD_MODULE>(LoadModule);
    return call ? call(m_process, file, imageName, moduleName, base, size) : 0;
}

BOOL CKdSymbolEngine::SymGetSymFromAddr(DWORD64 address, DWORD64* displacement, PIMAGEHLP_SYMBOL symbol) const {
    auto call = entry<PSYM_GET_SYM_FROM_ADDR>(GetSymFromAddr);
    return call ? call(m_process, address, displacement, symbol) : FALSE;
}

BOOL CKdSymbolEngine::SymGetLineFromAddr(DWORD64 address, DWORD* displacement, PIMAGEHLP_LINE line) const {
    auto call = entry<PSYM_GET_LINE_FROM_ADDR>(GetLineFromAddr);
    if (!call) return FALSE;
    if (call(m_process, address, displacement, line)) return TRUE;
    // Steps back one byte at a time, up to 99 bytes but never below address 0. If 0x1000 has no
    // line but 0xFFD does, the result is 0xFFD's line with displacement 3.
    for (DWORD back = 1; back <= 99 && back <= address; ++back) {
        DWORD ignored = 0;
        if (call(m_process, address - back, &ignored, line)) {
            *displacement = back;
            return TRUE;
        }
    }
    return FALSE;
}
