#include "selfreg.h"

#include "win/resources.h"

int CallLibraryEntry(LPCWSTR libraryPath, const char* entryPoint) {
    if (!libraryPath || !entryPoint) return SELFREG_FAILED;
    try {
        HMODULE library = LoadLibraryW(libraryPath);
        if (!library) return SELFREG_LOAD_FAILED;
        auto entry = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(library, entryPoint)));
        if (!entry) {
            FreeLibrary(library);
            return SELFREG_NO_ENTRY_POINT;
        }
        HRESULT result;
        try {
            result = entry();
        } catch (...) {
            result = E_FAIL;
        }
        FreeLibrary(library);
        return result == S_OK ? SELFREG_OK : SELFREG_FAILED;
    } catch (...) {
        return SELFREG_FAILED;
    }
}

int SelfRegisterLibrary(LPCWSTR libraryPath) { return CallLibraryEntry(libraryPath, "DllRegisterServer"); }

int SelfUnregisterLibrary(LPCWSTR libraryPath) { return CallLibraryEntry(libraryPath, "DllUnregisterServer"); }
