#include "agent_text.h"

#include <cstdio>

#include "win/text.h"

namespace msgagent {

std::string NarrowField(std::u16string_view text, size_t maxBytes) {
    std::string narrow = win::toUtf8(text);
    if (narrow.size() <= maxBytes) return narrow;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(narrow[cut]) & 0xC0) == 0x80) --cut;  // continuation byte
    narrow.resize(cut);
    return narrow;
}

std::string WithHr(std::string_view text, HRESULT hr) {
    char code[24];
    std::snprintf(code, sizeof(code), " hr = [0x%08x]", static_cast<unsigned>(hr));
    return std::string(text) + code;
}

}  // namespace msgagent
