// What the agent reads from DataSvc, one operation per group of COM calls. The COM side lives in
// datasvc_com.cpp; tests put fakes in its place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win/oleaut.h"

namespace msgagent {

// One server of DataSvc's server table.
struct ServerEntry {
    std::u16string name;
    std::u16string version;
};

// One port of DataSvc's port table; the flags as DataSvc gives them (1 on, 0 off).
struct PortEntry {
    LONG number = 0;
    std::u16string integration;
    std::u16string extension;
    std::u16string state;
    std::u16string objectId;
    LONG enabled = 0;
    LONG answerCalls = 0;
    LONG messageNotification = 0;
    LONG dialoutMwi = 0;
    LONG amisDelivery = 0;
    LONG trapConnection = 0;
};

// Where the reading of a DataSvc table stopped.
enum class ListOutcome {
    Complete,          // the enumeration ran to its end
    HolderNotCreated,  // the table holder could not be created
    EnumeratorFailed,  // the holder refused the enumerator (or its Reset failed)
    NoEnumerator,      // the holder succeeded without handing out an enumerator
    NextFailed,        // the enumeration failed after `entries`
};

template <class Entry>
struct ListRead {
    ListOutcome outcome = ListOutcome::Complete;
    HRESULT hr = S_OK;  // the failing call's result, or the enumeration call's own for NoEnumerator
    std::vector<Entry> entries;
};

// Creates a fresh table holder per read, as DataSvc builds a fresh snapshot per enumeration.
class TableSource {
public:
    virtual ~TableSource() = default;
    virtual ListRead<ServerEntry> ReadServers() = 0;
    virtual ListRead<PortEntry> ReadPorts() = 0;
};

// DataSvc's IGlobalData properties that the global group reads.
enum class GlobalProperty {
    ServerState, Ports, PortsActive, PortsInbound, PortsInboundActive, PortsOutbound, PortsOutboundActive,
    LicLanguagesMax, LicTTSSessionsMax, LicSubscribersMax, LicUMSubscribersMax, LicVMISubscribersMax,
    LicVoicePortsMax, LicBridgeSessionsMax, LicAMISIsLicensed, LicMaxMsgRecLenIsLicensed, LicPoolingIsEnabled,
    LicVPIMIsLicensed, LicPrimaryServerIsLicensed, LicSecondaryServerIsLicensed, KdLicUtilizationSecondaryServer,
    KdLicUtilizationSubscribers, KdLicUtilizationVMISubscribers,
};

// One reference to DataSvc's GlobalData object.
class GlobalDataSource {
public:
    virtual ~GlobalDataSource() = default;
    // Drops the reference held (if any) and creates the object again; the result is not needed.
    virtual void Recreate() = 0;
    virtual bool Held() const = 0;
    // The property getter's own result: a failure, S_FALSE (no value now) or S_OK with *value.
    virtual HRESULT Read(GlobalProperty property, LONG* value) = 0;
};

// DataSvc's SnmpTrap object: its queue of trap files.
class TrapQueue {
public:
    virtual ~TrapQueue() = default;
    // Creates the object again (after DataSvc restarted); S_OK when one is held afterwards.
    virtual HRESULT Reconnect() = 0;
    // The oldest queued file name, or a null BSTR when none; the caller frees it.
    virtual HRESULT GetTrap(BSTR* fileName) = 0;
    virtual HRESULT DeleteTrapFile(BSTR fileName) = 0;
};

}  // namespace msgagent
