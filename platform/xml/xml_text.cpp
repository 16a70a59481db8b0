#include "xml_text.h"

#include "win/text.h"

namespace win::xml {
namespace {

// Code units XML 1.0 does not allow; lone surrogates are replaced by the UTF-8 conversion itself.
bool forbiddenInXml(char16_t unit) {
    if (unit < 0x20) return unit != 0x9 && unit != 0xA && unit != 0xD;
    return unit == 0xFFFE || unit == 0xFFFF;
}

}  // namespace

std::string toXmlText(const OLECHAR* text, size_t length) {
    std::u16string allowed(text, length);
    for (char16_t& unit : allowed)
        if (forbiddenInXml(unit)) unit = u'\uFFFD';
    return win::toUtf8(allowed);
}

BSTR toBstr(const unsigned char* text) {
    std::u16string wide = text ? win::toUtf16(reinterpret_cast<const char*>(text)) : std::u16string();
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace win::xml
