// The SNMP utility allocator: every block remembers its size so that a reallocation can zero what it adds.
#include <cstdlib>
#include <cstring>

#include "win/snmp.h"

namespace {

// Header in front of each block; keeps the payload aligned for any value type.
struct alignas(std::max_align_t) BlockHeader {
    size_t size;
};

BlockHeader* headerOf(LPVOID block) { return static_cast<BlockHeader*>(block) - 1; }

}  // namespace

LPVOID SnmpUtilMemAlloc(UINT bytes) {
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + bytes));
    if (!header) return nullptr;
    header->size = bytes;
    return header + 1;
}

void SnmpUtilMemFree(LPVOID block) {
    if (block) std::free(headerOf(block));
}

LPVOID SnmpUtilMemReAlloc(LPVOID block, UINT bytes) {
    if (!block) return SnmpUtilMemAlloc(bytes);
    size_t old = headerOf(block)->size;
    auto* header = static_cast<BlockHeader*>(std::realloc(headerOf(block), sizeof(BlockHeader) + bytes));
    if (!header) return nullptr;
    if (bytes > old) std::memset(reinterpret_cast<BYTE*>(header + 1) + old, 0, bytes - old);
    header->size = bytes;
    return header + 1;
}
