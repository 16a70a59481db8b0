// The agent object: the registered MIB entries and their data, and the dispatch of GET, GETNEXT and SET
// varbinds onto them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "snmpfw/agent_variant.h"
#include "snmpfw/mib_entry.h"
#include "snmpfw/mm_data.h"
#include "win/snmp.h"

namespace snmpfw {

class CSnmpImpl {
public:
    // `view` is the OID the agent's SnmpExtensionInit hands out. Agents whose variant reads the trace
    // settings apply them here.
    CSnmpImpl(const AgentVariant& variant, const AsnObjectIdentifier& view);
    virtual ~CSnmpImpl() = default;
    CSnmpImpl(const CSnmpImpl&) = delete;
    CSnmpImpl& operator=(const CSnmpImpl&) = delete;

    // Registers an entry with the data object behind it; entries are kept in OID order.
    void addSnmpEntry(std::unique_ptr<CSnmpMibEntry> entry, std::unique_ptr<CMMData> data);

    int GetValue(std::string_view name, int nIndex, const std::string& instanceText, void* out);
    int SetValue(std::string_view name, int nIndex, const std::string& instanceText, void* in);
    int GetAllInstances(std::string_view name, MibInstanceList& instances);
    CSnmpMMClientData& ClientData() { return clientData_; }

    // The status of one varbind of a GET (0xA0), GETNEXT (0xA1) or SET (0xA3). A GETNEXT answers the next
    // object after the name that has a value now, or noSuchName past the agent's last object. A GET of a
    // name that is no column or scalar of an entry answers noSuchName with the value type noSuchObject; a SET
    // of an instance that a writable column or scalar lacks answers noSuchName with the value type
    // noSuchInstance. A SET's Announce and Check steps answer as the write would, without writing.
    AsnInteger32 ResolveVarBind(SnmpVarBind* varbind, BYTE code, SetStep step = SetStep::Write);

    // The varbind loop of SnmpExtensionQuery: the error status is that of the last varbind handled; the loop
    // stops at the first failing varbind (index counted from 1); a GETNEXT past the last object answers
    // noError with the name just past the view; a varbind whose data raises an exception answers genErr. A
    // SET writes only when every varbind passed its check, each judged against the values of the whole
    // request (SetStep). Always TRUE.
    BOOL Query(BYTE code, SnmpVarBindList* list, AsnInteger32* errorStatus, AsnInteger32* errorIndex);

    const std::vector<UINT>& View() const { return view_; }
    const AgentVariant& Variant() const { return variant_; }

private:
    // Resolves each varbind in order with `step` (SET) until one fails; false when one did.
    bool ResolveVarBinds(BYTE code, SetStep step, SnmpVarBindList* list, AsnInteger32* errorStatus,
                         AsnInteger32* errorIndex);
    AsnInteger32 ResolveGetNext(SnmpVarBind* varbind, std::vector<UINT> after);
    void RenameToEndOfView(SnmpVarBind* varbind) const;

    const AgentVariant& variant_;
    std::vector<UINT> view_;
    std::vector<std::unique_ptr<CSnmpMibEntry>> entries_;
    CSnmpMMClientData clientData_;
};

}  // namespace snmpfw
