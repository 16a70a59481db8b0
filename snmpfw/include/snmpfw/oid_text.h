// OID helpers of the framework: dotted text of OIDs (the instance text data objects are keyed by) and the
// sub-id moves of the entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/snmp.h"

namespace snmpfw {

// Each sub-id as signed decimal ("%d"), joined by "."; empty for no sub-ids. 4294967295 gives -1.
std::string OidToDottedString(UINT count, const UINT* ids);
std::string OidToDottedString(const std::vector<UINT>& ids);
// The same text into a caller's buffer of bufferBytes, cut to fit and always terminated.
void OidToDottedStringCopy(UINT count, const UINT* ids, char* text, size_t bufferBytes);

// Dotted decimal text back to sub-ids; each part a signed or unsigned 32-bit number. nullopt when malformed.
std::optional<std::vector<UINT>> ParseDottedText(std::string_view text);

// Removes and returns one sub-id: the first when fromFront, else the last. The OID must not be empty.
UINT RemoveOctet(AsnObjectIdentifier* oid, bool fromFront);
// Adds one sub-id: in front when atFront, else at the end.
void AddOctet(AsnObjectIdentifier* oid, UINT subId, bool atFront);

// Views and copies between the utility API's OIDs and vectors.
std::vector<UINT> ToIds(const AsnObjectIdentifier& oid);
// A new OID allocated with the utility allocator; the receiver owns it.
AsnObjectIdentifier ToOid(const std::vector<UINT>& ids);

}  // namespace snmpfw
