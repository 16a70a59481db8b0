// DataSvc's registration scripts (the COM runtime's registrar format) and its object map.
#pragma once

#include <string>
#include <vector>

#include "win/comobj.h"

namespace datasvc {

// The application identifier's script: HKCR\AppID\{...} and HKCR\AppID\DataSvc.EXE.
extern const char16_t appIdScript[];

// The script of one class: its two program identifiers and its HKCR\CLSID key.
std::u16string classScript(std::u16string_view word, const CLSID& clsid, bool programmable);

// The seven classes with their scripts; classes not served yet fail their creations at once.
std::vector<win::com::ClassEntry> objectMapEntries();

}  // namespace datasvc
