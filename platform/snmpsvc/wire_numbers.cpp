#include "wire_numbers.h"

#include <cstdint>
#include <limits>

namespace snmpsvc {
namespace {

bool IsThirtyTwoBitNumber(u_char type) {
    return type == ASN_INTEGER || type == ASN_COUNTER || type == ASN_GAUGE || type == ASN_TIMETICKS ||
           type == ASN_UINTEGER;
}

// Whether a number of the given type, whose BER contents are `length` octets, fits its type: Integer32 for an
// INTEGER, 0 to 2^32 - 1 for the others, so that a negative one fits none of them whatever its length.
bool FitsItsType(u_char type, const u_char* contents, size_t length) {
    if (length > 8) return false;
    uint64_t bits = (length > 0 && (contents[0] & 0x80)) ? ~uint64_t{0} : 0;
    for (size_t i = 0; i < length; ++i) bits = (bits << 8) | contents[i];
    auto number = static_cast<int64_t>(bits);
    if (type == ASN_INTEGER)
        return number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max();
    return number >= 0 && number <= std::numeric_limits<uint32_t>::max();
}

}  // namespace

std::optional<NumbersOutOfRange> FindNumbersOutOfRange(const u_char* message, size_t length) {
    auto* at = const_cast<u_char*>(message);  // Net-SNMP's parsers only read
    size_t left = length;
    u_char community[COMMUNITY_MAX_LEN];
    size_t communityLength = sizeof(community);
    long version = -1;
    at = snmp_comstr_parse(at, &left, community, &communityLength, &version);
    if (!at || (version != SNMP_VERSION_1 && version != SNMP_VERSION_2c)) return std::nullopt;
    u_char type = 0;
    at = asn_parse_header(at, &left, &type);
    if (!at || type != SNMP_MSG_SET) return std::nullopt;

    NumbersOutOfRange found;
    long errorStatus = 0, errorIndex = 0;
    at = asn_parse_int(at, &left, &type, &found.requestId, sizeof(found.requestId));
    if (at) at = asn_parse_int(at, &left, &type, &errorStatus, sizeof(errorStatus));
    if (at) at = asn_parse_int(at, &left, &type, &errorIndex, sizeof(errorIndex));
    if (at) at = asn_parse_sequence(at, &left, &type, ASN_SEQUENCE | ASN_CONSTRUCTOR, "varbinds");
    for (int position = 1; at && left > 0; ++position) {
        oid name[MAX_OID_LEN];
        size_t nameLength = MAX_OID_LEN, valueLength = 0;
        u_char valueType = 0;
        u_char* value = nullptr;
        at = snmp_parse_var_op(at, name, &nameLength, &valueType, &valueLength, &value, &left);
        // The value's contents end where its varbind does.
        if (at && IsThirtyTwoBitNumber(valueType) && !FitsItsType(valueType, at - valueLength, valueLength))
            found.positions.push_back(position);
    }
    if (!at || found.positions.empty()) return std::nullopt;
    return found;
}

}  // namespace snmpsvc
