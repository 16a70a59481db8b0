// Internal lookups over the type tables.
#pragma once

#include <string_view>
#include <vector>

#include "win/com.h"

namespace win::com {

bool equalNames(std::u16string_view a, std::u16string_view b);  // case-insensitive
const TypeLibraryInfo* typeLibraryOfModule(HMODULE module);
std::vector<const TypeLibraryInfo*> allTypeLibraries();

}  // namespace win::com
