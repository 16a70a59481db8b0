// The port table: one entry per port of the Quenta server, built afresh for each enumeration from the
// interface helper's server pointers.
#pragma once

#include <log4cxx/logger.h>

#include "DataSvcInterfaces.h"
#include <string>

#include "win/comobj.h"

class CKdInterfaceHelper;

// Filled once before it is handed out, so its values travel with its references.
class CPortTableEntry : public win::com::ObjectRoot,
                        public win::com::DispatchImpl<IPortTableEntry>,
                        public win::com::SupportErrorInfoImpl<IPortTableEntry>,
                        public IMarshalByValue {
public:
    using Interfaces = win::com::InterfaceList<IPortTableEntry, ISupportErrorInfo, IMarshalByValue>;

    static constexpr ULONG disabledCaps = 0x90000000;
    static constexpr ULONG answerCallsCaps = 0x3;
    static constexpr ULONG messageNotificationCaps = 0x70;
    static constexpr ULONG dialoutMwiCaps = 0x4;
    static constexpr ULONG amisDeliveryCaps = 0x200;
    static constexpr ULONG trapConnectionCaps = 0x80;

    CPortTableEntry();
    // Fills the entry for port p; a part the server does not give stays empty (texts) or 0 (caps).
    void setData(CKdInterfaceHelper& helper, LONG port);
    void setCaps(ULONG caps);

    HRESULT get_Number(LONG* pVal) override;
    HRESULT get_State(BSTR* pVal) override { return copyOut(m_state, pVal); }
    HRESULT get_Integration(BSTR* pVal) override { return copyOut(m_integration, pVal); }
    HRESULT get_Extension(BSTR* pVal) override { return copyOut(m_extension, pVal); }
    HRESULT get_Enabled(LONG* pVal) override { return flagOut(m_enabled, pVal); }
    HRESULT get_AnswerCalls(LONG* pVal) override { return flagOut(m_answerCalls, pVal); }
    HRESULT get_MessageNotification(LONG* pVal) override { return flagOut(m_messageNotification, pVal); }
    HRESULT get_DialoutMWI(LONG* pVal) override { return flagOut(m_dialoutMwi, pVal); }
    HRESULT get_AMISDelivery(LONG* pVal) override { return flagOut(m_amisDelivery, pVal); }
    HRESULT get_TRAPConnection(LONG* pVal) override { return flagOut(m_trapConnection, pVal); }
    HRESULT get_ObjectId(BSTR* pVal) override { return copyOut(m_objectId, pVal); }

private:
    static HRESULT copyOut(const std::u16string& text, BSTR* pVal);
    static HRESULT flagOut(LONG flag, LONG* pVal);
    void readIntegration(CKdInterfaceHelper& helper, LONG port);

    log4cxx::LoggerPtr m_logger;
    LONG m_trapConnection = 0, m_amisDelivery = 0, m_dialoutMwi = 0, m_messageNotification = 0, m_answerCalls = 0,
         m_enabled = 0;
    std::u16string m_extension, m_integration, m_state, m_objectId;
    LONG m_number = 0;
};

class CPortTableHolder : public win::com::ObjectRoot,
                         public win::com::DispatchImpl<IPortTableHolder>,
                         public win::com::SupportErrorInfoImpl<IPortTableHolder> {
public:
    using Interfaces = win::com::InterfaceList<IPortTableHolder, ISupportErrorInfo>;

    CPortTableHolder();
    HRESULT Init();
    HRESULT GetPortTableEnum(IEnumPortTableEntry** ppEnumPortTableEntry) override;

private:
    log4cxx::LoggerPtr m_logger;
    CKdInterfaceHelper* m_pInterfaceHelper = nullptr;
};
