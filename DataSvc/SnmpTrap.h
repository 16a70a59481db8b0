// The trap store: each reported event becomes an XML trap file in the Data folder; its path waits in a
// queue until the agent takes it with GetTrap, and the agent is woken through "_QuentaSNMPTrapEvent".
#pragma once

#include <log4cxx/logger.h>

#include <deque>
#include <set>
#include <string>

#include "DataSvcInterfaces.h"
#include "win/comobj.h"

class CSnmpTrap : public win::com::ObjectRoot,
                  public win::com::DispatchImpl<ISnmpTrap>,
                  public win::com::SupportErrorInfoImpl<ISnmpTrap> {
public:
    using Interfaces = win::com::InterfaceList<ISnmpTrap, ISupportErrorInfo>;
    using Factory = win::com::SingletonClassFactory<CSnmpTrap>;

    // Creates the Data folder when it is missing and removes the trap files an earlier run left.
    CSnmpTrap();

    HRESULT SendMonitoredEventTrap(SHORT nEventType, BSTR bstrEventSource, BSTR bstrEventCategory, LONG lEventId,
                                   BSTR bstrEventDate, BSTR bstrEventUser, BSTR bstrEventComputer,
                                   BSTR bstrEventDescription, BSTR bstrEventEMSNotes) override;
    // The oldest queued path, or a null string when the queue is empty.
    HRESULT GetTrap(BSTR* pbstrFileName) override;
    // Deletes a trap file that GetTrap handed out; any other name is refused with E_ACCESSDENIED.
    HRESULT DeleteTrapFile(BSTR strFileName) override;

private:
    // A new, empty trap file "TRPxxxx.TMP" in the Data folder; empty when none can be made.
    std::u16string generateNewFileName();
    void cleanDataDirectory();
    HRESULT signalTrapEvent();

    log4cxx::LoggerPtr logger_;
    std::deque<std::u16string> pending_;
    std::set<std::u16string> handedOut_;
};
