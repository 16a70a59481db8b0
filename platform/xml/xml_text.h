// Text between the DOM's UTF-16 strings and libxml2's UTF-8.
#pragma once

#include <string>

#include "win/oleaut.h"

namespace win::xml {

// UTF-8 of a UTF-16 text; characters XML 1.0 cannot carry become U+FFFD. A null text is empty.
std::string toXmlText(const OLECHAR* text, size_t length);
inline std::string toXmlText(BSTR text) { return toXmlText(text, text ? SysStringLen(text) : 0); }

// A new BSTR of a UTF-8 text (null text gives an empty string); null when out of memory.
BSTR toBstr(const unsigned char* text);

}  // namespace win::xml
