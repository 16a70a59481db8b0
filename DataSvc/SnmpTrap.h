// The trap store: each reported event becomes an XML trap file in the Data folder; its path waits in a
// queue until the agent takes it with GetTrap, and the agent is woken through "_QuentaSNMPTrapEvent".
#pragma once

#include <log4cxx/logger.h>

#include <deque>
#include <filesystem>
#include <set>
#include <string>

#include "DataSvcInterfaces.h"
#include "win/comobj.h"
#include "win/xml.h"

class CSnmpTrap : public win::com::ObjectRoot,
                  public win::com::DispatchImpl<ISnmpTrap>,
                  public win::com::SupportErrorInfoImpl<ISnmpTrap> {
public:
    using Interfaces = win::com::InterfaceList<ISnmpTrap, ISupportErrorInfo>;
    using Factory = win::com::SingletonClassFactory<CSnmpTrap>;

    // Creates the Data folder when it is missing and queues the complete trap files an earlier run left.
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
    // Writes the document to a partial file and renames it over the reserved path, so that a trap-file
    // name only ever holds a complete document; its write time orders it after every earlier trap file.
    HRESULT saveTrapFile(IXMLDOMDocument* document, const std::u16string& path);
    // Queues the filled trap files, oldest first, and deletes unfilled names and partial writes.
    void queueEarlierTrapFiles();
    HRESULT signalTrapEvent();

    log4cxx::LoggerPtr logger_;
    std::deque<std::u16string> pending_;
    std::set<std::u16string> handedOut_;
    std::filesystem::file_time_type lastWriteTime_{};
};
