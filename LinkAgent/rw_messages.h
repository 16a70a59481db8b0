// The message catalog of the string, vector and error classes. Each text begins with its bracketed tag and is
// a printf format for the values it reports.
#pragma once

#include <span>

namespace linkagent {

// Collections, strings and persistence.
inline constexpr const char* RWMSG_ALLOCOUT = "[ALLOCOUT] %s destructor called with allocation outstanding";
inline constexpr const char* RWMSG_BADRE = "[BADRE] Attempt to use invalid regular expression";
inline constexpr const char* RWMSG_CRABS = "[CRABS] RWFactory: attempting to create abstract class with ID %hu (0x%hx)";
inline constexpr const char* RWMSG_FLIST = "[FLIST] Free list size error: expected %ld, got %ld";
inline constexpr const char* RWMSG_ID = "[ID] Unexpected class ID %hu; should be %hu";
inline constexpr const char* RWMSG_INDEX = "[INDEX] Index (%u) out of range [0->%u]";
inline constexpr const char* RWMSG_LOCK = "[LOCK] Locked object deleted";
inline constexpr const char* RWMSG_LONGINDEX = "[LONGINDEX] Long index (%lu) out of range [0->%lu]";
inline constexpr const char* RWMSG_MAGIC = "[MAGIC] Bad magic number: %ld (should be %ld)";
inline constexpr const char* RWMSG_NEVECL = "[NEVECL] Unequal vector lengths: %u versus %u";
inline constexpr const char* RWMSG_NOCREATE = "[NOCREATE] RWFactory: no create function for class with ID %hu (0x%hx)";
inline constexpr const char* RWMSG_NOTALLOW = "[NOTALLOW] Function not allowed for derived class";
inline constexpr const char* RWMSG_READERR = "[READERR] Read error";
inline constexpr const char* RWMSG_REF = "[REF] Bad persistence reference";
inline constexpr const char* RWMSG_SEEKERR = "[SEEKERR] Seek error";
inline constexpr const char* RWMSG_STREAM = "[STREAM] Bad input stream";
inline constexpr const char* RWMSG_SUBSTRING = "[SUBSTRING] Illegal substring (%d, %u) from %u element RWCString";
inline constexpr const char* RWMSG_UNLOCK = "[UNLOCK] Improper use of locked object";
inline constexpr const char* RWMSG_WRITEERR = "[WRITEERR] Write error";
inline constexpr const char* RWMSG_INDEXERR = "[INDEXERR] Illegal Index (%u) for collection or string with %u elements";
inline constexpr const char* RWMSG_NPOSINDEX = "[NPOSINDEX] The value RW_NPOS cannot be used as an index.";
inline constexpr const char* RWMSG_NOPERSIST = "[NOPERSIST] Persistence not implemented for type %s.";

// Streams, files and memory.
inline constexpr const char* RWMSG_EOF = "[EOF] EOF on input";
inline constexpr const char* RWMSG_GENERIC = "[GENERIC] Generic error number %d; %s";
inline constexpr const char* RWMSG_INVADDR = "[INVADDR] Invalid address: %lx";
inline constexpr const char* RWMSG_MEMLOCK = "[LOCK] Unable to lock memory";  // the second "LOCK" of the catalog
inline constexpr const char* RWMSG_NOINIT = "[NOINIT] Memory allocated without being initialized";
inline constexpr const char* RWMSG_NOMEM = "[NOMEM] No memory";
inline constexpr const char* RWMSG_OPERR = "[OPERR] Could not open file %s";
inline constexpr const char* RWMSG_OUTALLOC = "[OUTALLOC] Memory released with allocations still outstanding";
inline constexpr const char* RWMSG_OVFLOW = "[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)";
inline constexpr const char* RWMSG_SYNSTREAM = "[SYNSTREAM] Syntax error in input stream: expected %s, got %s";

// Every entry, in the order above.
std::span<const char* const> RWMessageCatalog();

}  // namespace linkagent
