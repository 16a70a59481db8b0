#include "connection_string.h"

#include "win/ado.h"

namespace win::ado {

namespace {

std::u16string_view trimmed(std::u16string_view text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
    return text;
}

std::u16string lowered(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

}  // namespace

std::map<std::u16string, std::u16string> parseConnectionString(std::u16string_view text) {
    std::map<std::u16string, std::u16string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t equals = text.find(u'=', at);
        size_t semicolon = text.find(u';', at);
        if (equals == std::u16string_view::npos || (semicolon != std::u16string_view::npos && semicolon < equals)) {
            if (!trimmed(text.substr(at, semicolon == std::u16string_view::npos ? semicolon : semicolon - at)).empty())
                throw Error(E_INVALIDARG, "malformed connection string");
            if (semicolon == std::u16string_view::npos) break;
            at = semicolon + 1;
            continue;
        }
        std::u16string key = lowered(trimmed(text.substr(at, equals - at)));
        size_t valueStart = equals + 1;
        while (valueStart < text.size() && text[valueStart] == u' ') ++valueStart;
        std::u16string value;
        size_t next;
        if (valueStart < text.size() && (text[valueStart] == u'"' || text[valueStart] == u'\'')) {
            char16_t quote = text[valueStart];
            size_t close = text.find(quote, valueStart + 1);
            if (close == std::u16string_view::npos) throw Error(E_INVALIDARG, "malformed connection string");
            value = text.substr(valueStart + 1, close - valueStart - 1);
            next = text.find(u';', close);
        } else {
            next = text.find(u';', valueStart);
            value = trimmed(text.substr(valueStart, next == std::u16string_view::npos ? next : next - valueStart));
        }
        if (key.empty()) throw Error(E_INVALIDARG, "malformed connection string");
        out[key] = value;
        if (next == std::u16string_view::npos) break;
        at = next + 1;
    }
    return out;
}

}  // namespace win::ado
