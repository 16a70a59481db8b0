// GUIDs as registry text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
#pragma once

#include <string>
#include <string_view>

#include "win/base.h"

namespace win::com {

std::u16string guidText(REFGUID guid);
bool parseGuid(std::u16string_view text, GUID& guid);  // the braced form only

}  // namespace win::com
