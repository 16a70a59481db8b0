#include "SnmpTrap.h"

#include "Trace.h"
#include "TrapDocument.h"
#include "TrapFolder.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/xml.h"

using datasvc::hrText;
using datasvc::MethodTrace;

namespace {

constexpr char16_t trapEventName[] = u"_QuentaSNMPTrapEvent";
constexpr char16_t trapFilePattern[] = u"TRP*.TMP";

std::string narrow(const std::u16string& text) { return win::toUtf8(text); }

}  // namespace

CSnmpTrap::CSnmpTrap() : logger_(log4cxx::Logger::getLogger("CSnmpTrap")) {
    if (!datasvc::ensureDataFolder())
        LOG4CXX_ERROR(logger_, "Cannot create the folder " << narrow(datasvc::dataFolderPath()));
    cleanDataDirectory();
}

HRESULT CSnmpTrap::SendMonitoredEventTrap(SHORT nEventType, BSTR bstrEventSource, BSTR bstrEventCategory,
                                          LONG lEventId, BSTR bstrEventDate, BSTR bstrEventUser,
                                          BSTR bstrEventComputer, BSTR bstrEventDescription,
                                          BSTR bstrEventEMSNotes) {
    MethodTrace trace(logger_, "CSnmpTrap::SendMonitoredEventTrap");
    IXMLDOMDocument* document = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                                  reinterpret_cast<void**>(&document));
    if (FAILED(hr)) {
        LOG4CXX_ERROR(logger_, "Failed to CreateInstance on an XML DOM" << hrText(hr));
        return S_OK;
    }
    const datasvc::TrapFields fields{nEventType,    bstrEventSource,   bstrEventCategory,
                                     lEventId,      bstrEventDate,     bstrEventUser,
                                     bstrEventComputer, bstrEventDescription, bstrEventEMSNotes};
    hr = datasvc::buildTrapDocument(document, fields);
    if (SUCCEEDED(hr)) {
        std::u16string path = generateNewFileName();
        LOG4CXX_DEBUG(logger_, "XML Trap Filename: " << narrow(path));
        if (path.empty()) {
            hr = HRESULT_FROM_WIN32(GetLastError());
        } else {
            VARIANT destination;
            VariantInit(&destination);
            destination.vt = VT_BSTR;
            destination.bstrVal = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
            hr = destination.bstrVal ? document->save(destination) : E_OUTOFMEMORY;
            VariantClear(&destination);
            if (SUCCEEDED(hr)) pending_.push_back(path);
        }
    }
    if (FAILED(hr)) LOG4CXX_ERROR(logger_, "Failed to save DOM to dynaDom.xml" << hrText(hr));
    document->Release();
    return signalTrapEvent();
}

HRESULT CSnmpTrap::signalTrapEvent() {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, trapEventName);
    if (!event) {
        LOG4CXX_ERROR(logger_, "Failed to OpenEvent _QuentaSNMPTrapEvent.  No Traps will be sent."
                                   << hrText(static_cast<HRESULT>(GetLastError())));
        return S_FALSE;
    }
    SetEvent(event);
    CloseHandle(event);
    return S_OK;
}

HRESULT CSnmpTrap::GetTrap(BSTR* pbstrFileName) {
    MethodTrace trace(logger_, "CSnmpTrap::GetTrap");
    if (!pbstrFileName) return E_POINTER;
    *pbstrFileName = nullptr;
    if (pending_.empty()) return S_OK;
    const std::u16string& path = pending_.front();
    BSTR copy = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    if (!copy) return E_OUTOFMEMORY;
    handedOut_.insert(path);
    pending_.pop_front();
    *pbstrFileName = copy;
    return S_OK;
}

HRESULT CSnmpTrap::DeleteTrapFile(BSTR strFileName) {
    MethodTrace trace(logger_, "CSnmpTrap::DeleteTrapFile");
    auto handedOut = handedOut_.find(std::u16string(win::view(strFileName)));
    if (handedOut == handedOut_.end()) {
        LOG4CXX_ERROR(logger_, "Refused to delete " << narrow(std::u16string(win::view(strFileName)))
                                                    << ": not a trap file handed out by GetTrap"
                                                    << hrText(E_ACCESSDENIED));
        return E_ACCESSDENIED;
    }
    DeleteFileW(handedOut->c_str());
    handedOut_.erase(handedOut);
    return S_OK;
}

std::u16string CSnmpTrap::generateNewFileName() {
    MethodTrace trace(logger_, "CSnmpTrap::generateNewFileName");
    WCHAR name[MAX_PATH] = {};
    if (!GetTempFileNameW(datasvc::dataFolderPath().c_str(), u"TRP", 0, name)) return {};
    return name;
}

void CSnmpTrap::cleanDataDirectory() {
    MethodTrace trace(logger_, "CSnmpTrap::cleanDataDirectory");
    const std::u16string folder = datasvc::dataFolderPath() + u"\\";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + trapFilePattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
