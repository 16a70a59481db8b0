// The discovery-capable interfaces: every adapter device the driver lists, paired with the ifIndex of the
// IP interface that carries the same IPv4 address. Built once at SnmpExtensionInit.
#pragma once

#include <cstdint>

#include "rw_cstring.h"
#include "rw_ptr_vector.h"

namespace linkagent {

// The IP Helper's IPv4 address table without 0.0.0.0 and 127.0.0.1, in the table's (address) order.
class CIfAddressList {
public:
    CIfAddressList() = default;
    ~CIfAddressList() { Clear(); }
    CIfAddressList(const CIfAddressList&) = delete;
    CIfAddressList& operator=(const CIfAddressList&) = delete;

    bool Load();
    // The ifIndex of the first row with these address bytes (first octet lowest); 0 when none.
    int32_t FindIfIndex(uint32_t address) const;
    // The largest ifIndex listed; 0 for none.
    int32_t LargestIfIndex() const;
    void Clear();

private:
    struct Row {
        int32_t ifIndex;
        uint32_t address;
    };
    RWPtrVector<Row> rows_;
};

class InterfaceInfo {
public:
    InterfaceInfo(int32_t ifIndex, const RWCString& name, int32_t enableState, int32_t interval)
        : ifIndex_(ifIndex), name_(name), enableState_(enableState), interval_(interval) {}

    int32_t IfIndex() const { return ifIndex_; }
    RWCString GetName() const { return name_; }
    int32_t EnableState() const { return enableState_; }  // 1 sending, 2 not
    int32_t Interval() const { return interval_; }

private:
    int32_t ifIndex_;
    RWCString name_;
    int32_t enableState_;
    int32_t interval_;
};

class CInterfaceList {
public:
    static CInterfaceList& Instance();

    CInterfaceList() = default;
    ~CInterfaceList() { Clear(); }
    CInterfaceList(const CInterfaceList&) = delete;
    CInterfaceList& operator=(const CInterfaceList&) = delete;

    // Builds the list afresh. An adapter whose address the IP Helper does not list (or that has not sent
    // yet, 0.0.0.0) gets an ifIndex above every other, so instances stay unique. The entries are sorted by
    // ifIndex on every exit; a failure keeps the entries made before it.
    bool Build();
    uint32_t length() const { return entries_.length(); }
    const InterfaceInfo& operator[](uint32_t index) const { return *entries_[index]; }
    void Clear();

private:
    void Sort();

    RWPtrVector<InterfaceInfo> entries_;
    CIfAddressList addresses_;
};

}  // namespace linkagent
