#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>

#include "win/iphlp.h"

namespace {

// Host-order mask of a prefix length, stored first octet first.
DWORD MaskOf(uint8_t prefixLength) {
    uint32_t mask = prefixLength == 0 ? 0 : ~uint32_t{0} << (32 - std::min<uint8_t>(prefixLength, 32));
    return htonl(mask);
}

MIB_IPADDRROW RowOf(const win::iphlp::InterfaceAddress& address) {
    MIB_IPADDRROW row{};
    row.dwAddr = address.address;
    row.dwIndex = address.index;
    row.dwMask = MaskOf(address.prefixLength);
    row.dwBCastAddr = address.broadcasts ? 1 : 0;
    row.dwReasmSize = 65535;
    row.wType = MIB_IPADDR_PRIMARY;
    return row;
}

}  // namespace

DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order) {
    if (!size) return ERROR_INVALID_PARAMETER;
    auto addresses = win::iphlp::ReadInterfaceAddresses();
    if (!addresses) return ERROR_GEN_FAILURE;
    if (order) {
        std::stable_sort(addresses->begin(), addresses->end(), [](const auto& a, const auto& b) {
            return ntohl(a.address) < ntohl(b.address);
        });
    }
    size_t needed = offsetof(MIB_IPADDRTABLE, table) + std::max<size_t>(addresses->size(), 1) * sizeof(MIB_IPADDRROW);
    if (!table || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = static_cast<DWORD>(addresses->size());
    for (size_t i = 0; i < addresses->size(); ++i) table->table[i] = RowOf((*addresses)[i]);
    return NO_ERROR;
}
