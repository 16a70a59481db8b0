#include "snmpfw/oid_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace snmpfw {

std::string OidToDottedString(UINT count, const UINT* ids) {
    std::string text;
    for (UINT i = 0; i < count; ++i) {
        if (i) text += '.';
        text += std::to_string(static_cast<int32_t>(ids[i]));
    }
    return text;
}

std::string OidToDottedString(const std::vector<UINT>& ids) {
    return OidToDottedString(static_cast<UINT>(ids.size()), ids.data());
}

void OidToDottedStringCopy(UINT count, const UINT* ids, char* text, size_t bufferBytes) {
    if (!text || bufferBytes == 0) return;
    std::string dotted = OidToDottedString(count, ids);
    size_t length = std::min(dotted.size(), bufferBytes - 1);
    std::memcpy(text, dotted.data(), length);
    text[length] = '\0';
}

std::optional<std::vector<UINT>> ParseDottedText(std::string_view text) {
    std::vector<UINT> ids;
    if (text.empty()) return ids;
    size_t start = 0;
    while (true) {
        size_t end = text.find('.', start);
        std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty()) return std::nullopt;
        int64_t value = 0;
        auto [rest, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || rest != part.data() + part.size() || value < INT32_MIN || value > UINT32_MAX)
            return std::nullopt;
        ids.push_back(static_cast<UINT>(value));
        if (end == std::string_view::npos) return ids;
        start = end + 1;
    }
}

UINT RemoveOctet(AsnObjectIdentifier* oid, bool fromFront) {
    std::vector<UINT> ids = ToIds(*oid);
    UINT removed = fromFront ? ids.front() : ids.back();
    if (fromFront)
        ids.erase(ids.begin());
    else
        ids.pop_back();
    SnmpUtilOidFree(oid);
    *oid = ToOid(ids);
    return removed;
}

void AddOctet(AsnObjectIdentifier* oid, UINT subId, bool atFront) {
    std::vector<UINT> ids = ToIds(*oid);
    ids.insert(atFront ? ids.begin() : ids.end(), subId);
    SnmpUtilOidFree(oid);
    *oid = ToOid(ids);
}

std::vector<UINT> ToIds(const AsnObjectIdentifier& oid) {
    if (!oid.ids) return {};
    return std::vector<UINT>(oid.ids, oid.ids + oid.idLength);
}

AsnObjectIdentifier ToOid(const std::vector<UINT>& ids) {
    AsnObjectIdentifier view{static_cast<UINT>(ids.size()), const_cast<UINT*>(ids.data())};
    AsnObjectIdentifier copy{};
    if (!SnmpUtilOidCpy(&copy, &view)) throw std::bad_alloc();
    return copy;
}

}  // namespace snmpfw
