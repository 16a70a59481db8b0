// The IP Helper's IPv4 address table, read from the network namespace the process runs in.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "win/base.h"

using IF_INDEX = DWORD;
using PULONG = ULONG*;

constexpr WORD MIB_IPADDR_PRIMARY = 0x0001;

struct MIB_IPADDRROW {
    DWORD dwAddr;       // first octet in the lowest byte
    IF_INDEX dwIndex;   // the interface's index (the kernel's ifindex)
    DWORD dwMask;       // first octet in the lowest byte
    DWORD dwBCastAddr;  // 1 when the interface broadcasts on this address, else 0
    DWORD dwReasmSize;
    unsigned short unused1;
    unsigned short wType;
};
using PMIB_IPADDRROW = MIB_IPADDRROW*;

struct MIB_IPADDRTABLE {
    DWORD dwNumEntries;
    MIB_IPADDRROW table[1];
};
using PMIB_IPADDRTABLE = MIB_IPADDRTABLE*;

// Fills the table when *size bytes hold it, else answers ERROR_INSUFFICIENT_BUFFER with the size needed in
// *size. A null size: ERROR_INVALID_PARAMETER. order: rows ascending by address (first octet most
// significant); otherwise in the kernel's order.
DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order);

// ---- The platform's own view, shared with the driver host's TCP/IP query device ----------------
namespace win::iphlp {

struct InterfaceAddress {
    uint32_t index;  // the interface's ifindex
    uint32_t address;  // network byte order
    uint8_t prefixLength;
    bool broadcasts;  // the address has a broadcast address
};

// Every IPv4 address of the process's network namespace in the kernel's order, read over netlink; nullopt
// when netlink cannot be read (errno set).
std::optional<std::vector<InterfaceAddress>> ReadInterfaceAddresses();

}  // namespace win::iphlp
