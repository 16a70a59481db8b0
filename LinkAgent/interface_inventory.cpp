#include "interface_inventory.h"

#include <algorithm>
#include <vector>

#include "nbr_devices.h"
#include "win/iphlp.h"

namespace linkagent {
namespace {

constexpr uint32_t kAnyAddress = 0;
constexpr uint32_t kLoopbackAddress = 0x0100007F;  // 127.0.0.1, first octet lowest

}  // namespace

bool CIfAddressList::Load() {
    Clear();
    ULONG size = sizeof(MIB_IPADDRTABLE);
    std::vector<unsigned char> buffer(size);
    if (GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, TRUE) != NO_ERROR) {
        size += sizeof(MIB_IPADDRTABLE);
        buffer.assign(size, 0);
        if (GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, TRUE) != NO_ERROR) return false;
    }
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW& row = table->table[i];
        if (row.dwAddr == kAnyAddress || row.dwAddr == kLoopbackAddress) continue;
        rows_.append(new Row{static_cast<int32_t>(row.dwIndex), row.dwAddr});
    }
    return true;
}

int32_t CIfAddressList::FindIfIndex(uint32_t address) const {
    for (uint32_t i = 0; i < rows_.length(); ++i)
        if (rows_[i]->address == address) return rows_[i]->ifIndex;
    return 0;
}

int32_t CIfAddressList::LargestIfIndex() const {
    int32_t largest = 0;
    for (uint32_t i = 0; i < rows_.length(); ++i) largest = std::max(largest, rows_[i]->ifIndex);
    return largest;
}

void CIfAddressList::Clear() {
    for (uint32_t i = 0; i < rows_.length(); ++i) delete rows_[i];
    rows_.resize(0);
}

CInterfaceList& CInterfaceList::Instance() {
    static CInterfaceList list;
    return list;
}

void CInterfaceList::Clear() {
    for (uint32_t i = 0; i < entries_.length(); ++i) delete entries_[i];
    entries_.resize(0);
}

bool CInterfaceList::Build() {
    Clear();
    bool built = [this] {
        if (!addresses_.Load()) return false;
        std::optional<std::vector<RWCString>> devices = ListDevices();
        if (!devices) return false;
        int32_t unlisted = addresses_.LargestIfIndex();
        for (const RWCString& name : *devices) {
            AdapterDevice device(name);
            if (!device) return false;
            uint32_t address = 0;
            int32_t error = 0;
            if (!NBRGetIPAddress(device.handle(), &address, &error)) return false;
            int32_t interval = NBRGetTransmitFrequency(device.handle(), &error);
            int32_t enabled = NBRIsInterfaceEnabled(device.handle(), &error);
            int32_t ifIndex = address == kAnyAddress ? 0 : addresses_.FindIfIndex(address);
            for (uint32_t i = 0; ifIndex && i < entries_.length(); ++i)
                if (entries_[i]->IfIndex() == ifIndex) ifIndex = 0;  // two adapters on one address
            if (ifIndex == 0) ifIndex = ++unlisted;
            entries_.append(new InterfaceInfo(ifIndex, name, enabled ? 1 : 2, interval));
        }
        return true;
    }();
    Sort();
    return built;
}

// A stable exchange sort by ifIndex: entries with equal ifIndex keep the driver's order.
void CInterfaceList::Sort() {
    for (uint32_t end = entries_.length(); end > 1; --end)
        for (uint32_t i = 0; i + 1 < end; ++i)
            if (entries_[i]->IfIndex() > entries_[i + 1]->IfIndex()) std::swap(entries_[i], entries_[i + 1]);
}

}  // namespace linkagent
