// Registration of an in-process server the machine keeps in its system folder.
#pragma once

#include "win/com.h"

namespace quenta {

// Runs a registrar script for the library that holds `script` (a string in the library's own data), with
// "%LIBRARY%" standing for the library's file name in the system folder; `install` false removes it.
HRESULT runSystem32LibraryScript(const char16_t* script, bool install);

}  // namespace quenta
