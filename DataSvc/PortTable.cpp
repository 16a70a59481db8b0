#include "PortTable.h"

#include "KdInterfaceHelper.h"
#include "TableEnumerator.h"
#include "Trace.h"

namespace {

// Takes an [out] BSTR into a string and frees it.
std::u16string take(BSTR& text) {
    std::u16string out = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    text = nullptr;
    return out;
}

}  // namespace

CPortTableEntry::CPortTableEntry() : m_logger(log4cxx::Logger::getLogger("CPortTableEntry")) {}

HRESULT CPortTableEntry::copyOut(const std::u16string& text, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPortTableEntry::flagOut(LONG flag, LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = flag;
    return S_OK;
}

HRESULT CPortTableEntry::get_Number(LONG* pVal) { return flagOut(m_number, pVal); }

void CPortTableEntry::setCaps(ULONG caps) {
    m_enabled = (caps & disabledCaps) ? 0 : 1;
    m_answerCalls = (caps & answerCallsCaps) ? 1 : 0;
    m_messageNotification = (caps & messageNotificationCaps) ? 1 : 0;
    m_dialoutMwi = (caps & dialoutMwiCaps) ? 1 : 0;
    m_amisDelivery = (caps & amisDeliveryCaps) ? 1 : 0;
    m_trapConnection = (caps & trapConnectionCaps) ? 1 : 0;
}

void CPortTableEntry::setData(CKdInterfaceHelper& helper, LONG port) {
    datasvc::MethodTrace trace(m_logger, "CPortTableEntry::setData");
    m_number = port;
    ULONG caps = 0;
    HRESULT hr = helper.arbiterAdmin() ? helper.arbiterAdmin()->GetPortCaps(static_cast<ULONG>(port), &caps)
                                       : E_UNEXPECTED;
    if (FAILED(hr)) {
        caps = 0;
        LOG4CXX_ERROR(m_logger, "Call to GetPortCaps failed for port " << port << datasvc::hrText(hr));
    }
    setCaps(caps);

    BSTR text = nullptr;
    hr = helper.miuSa() ? helper.miuSa()->get_VoiceMailExtension(port, &text) : E_UNEXPECTED;
    if (SUCCEEDED(hr))
        m_extension = take(text);
    else
        LOG4CXX_ERROR(m_logger, "Call to pInterfaceHelper->m_spIKdMiuSa->get_VoiceMailExtension failed."
                                    << datasvc::hrText(hr));
    SysFreeString(text);

    readIntegration(helper, port);

    IKdPortMonitor* monitor = helper.portMonitor(static_cast<ULONG>(port));
    if (monitor)
        monitor->AddRef();
    else
        helper.requestReinit();  // a port the helper has no monitor for: connect again on the main thread
    text = nullptr;
    hr = monitor ? monitor->get_State(&text) : E_UNEXPECTED;
    if (SUCCEEDED(hr))
        m_state = take(text);
    else
        LOG4CXX_ERROR(m_logger, "The state of port " << port << " could not be read" << datasvc::hrText(hr));
    SysFreeString(text);
    if (monitor) monitor->Release();
}

void CPortTableEntry::readIntegration(CKdInterfaceHelper& helper, LONG port) {
    IKdMiuRegistry* registry = helper.miuRegistry();
    if (!registry) {
        LOG4CXX_ERROR(m_logger, "No media registry for port " << port << datasvc::hrText(E_UNEXPECTED));
        return;
    }
    LONG lineType = 0;
    BSTR deviceName = nullptr;
    IKdMiuPort* portObject = nullptr;
    HRESULT hr = registry->GetPort(port, &lineType, &deviceName, &portObject);
    SysFreeString(deviceName);  // only the port object is used
    BSTR integration = nullptr;
    if (SUCCEEDED(hr) && !portObject) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = portObject->get_Integration(&integration);
    if (SUCCEEDED(hr))
        m_integration = take(integration);
    else
        LOG4CXX_ERROR(m_logger, "The integration of port " << port << " could not be read" << datasvc::hrText(hr));
    SysFreeString(integration);
    if (portObject) portObject->Release();
}

CPortTableHolder::CPortTableHolder() : m_logger(log4cxx::Logger::getLogger("CPortTableHolder")) {}

HRESULT CPortTableHolder::Init() {
    m_pInterfaceHelper = CKdInterfaceHelper::getInstance();
    if (!m_pInterfaceHelper->isInitialized())
        return win::com::reportError(CLSID_PortTableHolder, u"Can't initialize CKdInterfaceHelper", IID_IPortTableHolder,
                                     E_FAIL);
    return S_OK;
}

HRESULT CPortTableHolder::GetPortTableEnum(IEnumPortTableEntry** ppEnumPortTableEntry) {
    datasvc::MethodTrace trace(m_logger, "CPortTableHolder::GetPortTableEnum");
    if (!ppEnumPortTableEntry) return E_POINTER;
    *ppEnumPortTableEntry = nullptr;
    if (!m_pInterfaceHelper || !m_pInterfaceHelper->isInitialized()) Init();
    CKdInterfaceHelper& helper = *m_pInterfaceHelper;
    if (!helper.isInitialized()) return S_FALSE;

    ULONG ports = 0;
    HRESULT hr = helper.arbiterAdmin() ? helper.arbiterAdmin()->PortCount(&ports) : E_UNEXPECTED;
    if (FAILED(hr)) {
        LOG4CXX_ERROR(m_logger, "Failed in call to m_spIKdArbiterAdmin->PortCount" << datasvc::hrText(hr));
        return hr;
    }
    datasvc::EntryList<IPortTableEntry> snapshot;
    snapshot.entries.reserve(ports);
    for (ULONG port = 1; port <= ports; ++port) {
        auto* entry = win::com::Object<CPortTableEntry>::create();
        if (!entry) return E_OUTOFMEMORY;
        entry->AddRef();
        entry->setData(helper, static_cast<LONG>(port));
        snapshot.entries.push_back(static_cast<IPortTableEntry*>(entry));
    }
    return datasvc::createTableEnumerator(snapshot.entries, ppEnumPortTableEntry);
}
