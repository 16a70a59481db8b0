// CKdSymbolEngine: the entry points of "IMAGEHLP.DLL", bound one by one at run time. A missing entry point
// (or a missing library) makes its wrapper return 0.
#pragma once

#include "win/imagehlp.h"
#include "win/resources.h"

class CKdSymbolEngine {
public:
    // The entry points in binding order.
    enum Entry {
        GetLineFromAddr, GetLineFromName, GetLineNext, GetLinePrev, MatchFileName, Walk, SetOptions, GetOptions,
        Cleanup, EnumerateModules, EnumerateSymbols, EnumerateLoadedModules, FunctionTableAccess, GetModuleInfo,
        GetModuleBase, GetSymFromAddr, GetSymFromName, GetSymNext, GetSymPrev, Initialize, GetSearchPath,
        SetSearchPath, LoadModule, UnloadModule, UnDName, RegisterCallback, entryCount
    };
    static const char* const entryNames[entryCount];

    // Loads the library from the system folder and binds its entry points.
    CKdSymbolEngine();
    // Given entry points (a null one is missing).
    explicit CKdSymbolEngine(const FARPROC (&entries)[entryCount]);
    virtual ~CKdSymbolEngine() = default;

    bool IsLoaded() const { return m_loaded; }
    bool HasLineSupport() const { return m_entries[GetLineFromAddr] != nullptr; }
    BOOL GetModuleVersion(const WCHAR* moduleName, DWORD* mostSignificant, DWORD* leastSignificant) const;
    BOOL GetImagehlpVersion(DWORD* mostSignificant, DWORD* leastSignificant) const;
    BOOL GetPdbVersion(DWORD* mostSignificant, DWORD* leastSignificant) const;  // "MSDBI.DLL", else "MSPDB50.DLL"

    BOOL SymInitialize(HANDLE process, PCSTR searchPath, BOOL invade);
    DWORD SymGetOptions() const;
    DWORD SymSetOptions(DWORD options) const;
    BOOL SymCleanup() const;
    BOOL StackWalk(DWORD machine, HANDLE thread, LPSTACKFRAME frame, PVOID context,
                   PFUNCTION_TABLE_ACCESS_ROUTINE functionTable, PGET_MODULE_BASE_ROUTINE moduleBase) const;
    PVOID SymFunctionTableAccess(DWORD64 base) const;
    BOOL SymGetModuleInfo(DWORD64 address, PIMAGEHLP_MODULE module) const;
    DWORD64 SymGetModuleBase(DWORD64 address) const;
    DWORD64 SymLoadModule(HANDLE file, PCSTR imageName, PCSTR moduleName, DWORD64 base, DWORD size) const;
    BOOL SymGetSymFromAddr(DWORD64 address, DWORD64* displacement, PIMAGEHLP_SYMBOL symbol) const;
    // Tries the address, then up to 99 bytes before it; the displacement is the distance stepped back.
    BOOL SymGetLineFromAddr(DWORD64 address, DWORD* displacement, PIMAGEHLP_LINE line) const;

    // The library's module, process-wide and never freed (null when it could not be loaded).
    static HMODULE LibraryModule();

private:
    template <class F>
    F entry(Entry which) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(m_entries[which]));
    }

    HANDLE m_process = nullptr;
    FARPROC m_entries[entryCount] = {};
    bool m_loaded = false;
};
