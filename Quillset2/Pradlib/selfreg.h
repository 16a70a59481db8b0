// Self-registration of component libraries through their exported registration entry points.
#pragma once

#include "win/base.h"

// Result codes of the self-registration routines.
enum SelfRegResult : int {
    SELFREG_OK = 0,              // the entry point ran and returned 0
    SELFREG_LOAD_FAILED = 1,     // the library could not be loaded
    SELFREG_NO_ENTRY_POINT = 2,  // the library has no entry point of that name
    SELFREG_FAILED = 3,          // the entry point returned anything but 0, or an exception arose
};

// Loads the library, calls the named `HRESULT entry(void)` and frees the library.
int CallLibraryEntry(LPCWSTR libraryPath, const char* entryPoint);
int SelfRegisterLibrary(LPCWSTR libraryPath);
int SelfUnregisterLibrary(LPCWSTR libraryPath);
