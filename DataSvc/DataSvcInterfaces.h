// DataSvc's COM classes and interfaces: identifiers, declarations and the type library DATASVCLib.
// Clients include this header to get the typed proxies of the interfaces.
#pragma once

#include "win/com.h"

struct IDataCollector : IDispatch {
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT ThreadProc() = 0;
};

struct IGlobalData : IDispatch {
    virtual HRESULT Init() = 0;
    virtual HRESULT get_ServerState(LONG* pVal) = 0;
    virtual HRESULT get_Ports(ULONG* pVal) = 0;
    virtual HRESULT get_PortsInbound(ULONG* pVal) = 0;
    virtual HRESULT get_PortsInboundActive(ULONG* pVal) = 0;
    virtual HRESULT get_PortsOutbound(ULONG* pVal) = 0;
    virtual HRESULT get_PortsOutboundActive(ULONG* pVal) = 0;
    virtual HRESULT Refresh() = 0;
    virtual HRESULT get_PortsActive(ULONG* pVal) = 0;
    // The relayed licence and utilisation figures.
    virtual HRESULT get_LicLanguagesMax(LONG* pVal) = 0;
    virtual HRESULT get_LicTTSSessionsMax(LONG* pVal) = 0;
    virtual HRESULT get_LicSubscribersMax(LONG* pVal) = 0;
    virtual HRESULT get_LicUMSubscribersMax(LONG* pVal) = 0;
    virtual HRESULT get_LicVMISubscribersMax(LONG* pVal) = 0;
    virtual HRESULT get_LicVoicePortsMax(LONG* pVal) = 0;
    virtual HRESULT get_LicBridgeSessionsMax(LONG* pVal) = 0;
    virtual HRESULT get_LicAMISIsLicensed(LONG* pVal) = 0;
    virtual HRESULT get_LicMaxMsgRecLenIsLicensed(LONG* pVal) = 0;
    virtual HRESULT get_LicPoolingIsEnabled(LONG* pVal) = 0;
    virtual HRESULT get_LicVPIMIsLicensed(LONG* pVal) = 0;
    virtual HRESULT get_LicPrimaryServerIsLicensed(LONG* pVal) = 0;
    virtual HRESULT get_LicSecondaryServerIsLicensed(LONG* pVal) = 0;
    virtual HRESULT get_KdLicUtilizationSecondaryServer(LONG* pVal) = 0;
    virtual HRESULT get_KdLicUtilizationSubscribers(LONG* pVal) = 0;
    virtual HRESULT get_KdLicUtilizationVMISubscribers(LONG* pVal) = 0;
};

struct IPortTableEntry : IDispatch {
    virtual HRESULT get_Number(LONG* pVal) = 0;
    virtual HRESULT get_State(BSTR* pVal) = 0;
    virtual HRESULT get_Integration(BSTR* pVal) = 0;
    virtual HRESULT get_Extension(BSTR* pVal) = 0;
    virtual HRESULT get_Enabled(LONG* pVal) = 0;
    virtual HRESULT get_AnswerCalls(LONG* pVal) = 0;
    virtual HRESULT get_MessageNotification(LONG* pVal) = 0;
    virtual HRESULT get_DialoutMWI(LONG* pVal) = 0;
    virtual HRESULT get_AMISDelivery(LONG* pVal) = 0;
    virtual HRESULT get_TRAPConnection(LONG* pVal) = 0;
    virtual HRESULT get_ObjectId(BSTR* pVal) = 0;
};

struct IEnumPortTableEntry : IUnknown {
    virtual HRESULT Next(ULONG celt, IPortTableEntry** rgVar, ULONG* pCeltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPortTableEntry** ppEnum) = 0;
};

struct IPortTableHolder : IDispatch {
    virtual HRESULT GetPortTableEnum(IEnumPortTableEntry** ppEnumPortTableEntry) = 0;
};

struct IQuentaTableEntry : IDispatch {
    virtual HRESULT get_Name(BSTR* pVal) = 0;
    virtual HRESULT put_Name(BSTR newVal) = 0;
    virtual HRESULT get_Version(BSTR* pVal) = 0;
};

struct IEnumQuentaTableEntry : IUnknown {
    virtual HRESULT Next(ULONG celt, IQuentaTableEntry** rgVar, ULONG* pCeltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumQuentaTableEntry** ppEnum) = 0;
};

struct IQuentaTableHolder : IDispatch {
    virtual HRESULT GetQuentaTableEnum(IEnumQuentaTableEntry** ppEnumQuentaTableEntry) = 0;
};

struct ISnmpTrap : IDispatch {
    virtual HRESULT SendMonitoredEventTrap(SHORT nEventType, BSTR bstrEventSource, BSTR bstrEventCategory,
                                           LONG lEventId, BSTR bstrEventDate, BSTR bstrEventUser,
                                           BSTR bstrEventComputer, BSTR bstrEventDescription,
                                           BSTR bstrEventEMSNotes) = 0;
    virtual HRESULT GetTrap(BSTR* pbstrFileName) = 0;
    virtual HRESULT DeleteTrapFile(BSTR strFileName) = 0;
};

// ---- Identifiers -------------------------------------------------------------------------------
inline constexpr GUID LIBID_DATASVCLib = {0x80517C25, 0x3488, 0x4F5B, {0xAB, 0x5A, 0xE5, 0xA2, 0x63, 0x2D, 0xB9, 0xD1}};
inline constexpr GUID APPID_DataSvc = {0xBA2335F8, 0x40AC, 0x47B0, {0x89, 0x1B, 0x58, 0x08, 0xE7, 0x75, 0x91, 0xD7}};

inline constexpr IID IID_IDataCollector = {0xEEBB6D08, 0x6E59, 0x45CF, {0xAC, 0x44, 0xA4, 0x21, 0xA1, 0xE0, 0x65, 0xF4}};
inline constexpr IID IID_IGlobalData = {0x50013887, 0xB8E8, 0x4A25, {0x9D, 0x77, 0x33, 0xA3, 0xFF, 0x87, 0x20, 0xE3}};
inline constexpr IID IID_IPortTableEntry = {0xE76FD020, 0x75F8, 0x4462, {0xA7, 0x7D, 0xD2, 0x92, 0x1C, 0x93, 0xC5, 0xD2}};
inline constexpr IID IID_IPortTableHolder = {0x4D699C1B, 0xDC27, 0x4777, {0xBC, 0xF1, 0xA8, 0x6A, 0x7F, 0x89, 0xD7, 0xC9}};
inline constexpr IID IID_IEnumPortTableEntry = {0x8E74ABD5, 0x136C, 0x480C, {0xBC, 0xE7, 0xFC, 0x54, 0x51, 0x68, 0xDF, 0xFE}};
inline constexpr IID IID_IQuentaTableEntry = {0xB9B784C0, 0x1723, 0x4318, {0x8C, 0x08, 0x7D, 0x53, 0xD3, 0x4F, 0xE3, 0x27}};
inline constexpr IID IID_IQuentaTableHolder = {0x526CEBBD, 0x7C96, 0x4792, {0x90, 0x12, 0x15, 0x16, 0x3D, 0xB4, 0x0F, 0xC4}};
inline constexpr IID IID_IEnumQuentaTableEntry = {0x07FFEBEE, 0x8777, 0x4A80, {0xA4, 0xEB, 0x07, 0x59, 0x8A, 0x5E, 0xB4, 0x98}};
inline constexpr IID IID_ISnmpTrap = {0x54550CBF, 0xEB25, 0x49E9, {0x9B, 0xD5, 0x24, 0xF5, 0xA8, 0x1B, 0x66, 0xDE}};

inline constexpr CLSID CLSID_DataCollector = {0xA51F5160, 0xD0C4, 0x4AD1, {0xB2, 0x52, 0x32, 0x03, 0xA4, 0x4F, 0x5C, 0xD5}};
inline constexpr CLSID CLSID_GlobalData = {0x10234B98, 0xAA4E, 0x4D1B, {0xAA, 0x6B, 0xC4, 0xED, 0x0F, 0x78, 0xA6, 0xA2}};
inline constexpr CLSID CLSID_QuentaTableEntry = {0xD6900283, 0xDAED, 0x45E6, {0x99, 0x6F, 0x46, 0x08, 0x9F, 0xCC, 0xA1, 0x11}};
inline constexpr CLSID CLSID_QuentaTableHolder = {0xA738432C, 0xA416, 0x4417, {0x9E, 0x29, 0x57, 0x83, 0x04, 0x01, 0x77, 0x9B}};
inline constexpr CLSID CLSID_SnmpTrap = {0xE0C95BBB, 0xF415, 0x4BEA, {0xA5, 0x9A, 0x42, 0x3C, 0xFB, 0xFD, 0x04, 0x07}};
inline constexpr CLSID CLSID_PortTableEntry = {0xD94D14F7, 0x9CA6, 0x46DB, {0xAF, 0x8D, 0xBC, 0x1B, 0x83, 0xF4, 0x66, 0xA6}};
inline constexpr CLSID CLSID_PortTableHolder = {0x01D1A333, 0x48AE, 0x4088, {0xB6, 0x10, 0x8D, 0x0B, 0x85, 0xC1, 0x7F, 0x0D}};

ORVIK_COM_INTERFACE_ID(IDataCollector, IID_IDataCollector)
ORVIK_COM_INTERFACE_ID(IGlobalData, IID_IGlobalData)
ORVIK_COM_INTERFACE_ID(IPortTableEntry, IID_IPortTableEntry)
ORVIK_COM_INTERFACE_ID(IPortTableHolder, IID_IPortTableHolder)
ORVIK_COM_INTERFACE_ID(IEnumPortTableEntry, IID_IEnumPortTableEntry)
ORVIK_COM_INTERFACE_ID(IQuentaTableEntry, IID_IQuentaTableEntry)
ORVIK_COM_INTERFACE_ID(IQuentaTableHolder, IID_IQuentaTableHolder)
ORVIK_COM_INTERFACE_ID(IEnumQuentaTableEntry, IID_IEnumQuentaTableEntry)
ORVIK_COM_INTERFACE_ID(ISnmpTrap, IID_ISnmpTrap)

// ---- Type tables -------------------------------------------------------------------------------
namespace datasvc {

using namespace win::com;

inline const InterfaceInfo& dataCollectorTable = describe<IDataCollector>(u"IDataCollector", dual,
    {
        method<&IDataCollector::Start>(u"Start", 1),
        method<&IDataCollector::Stop>(u"Stop", 2),
        method<&IDataCollector::ThreadProc>(u"ThreadProc", 3),
    });

inline const InterfaceInfo& globalDataTable = describe<IGlobalData>(u"IGlobalData", dual,
    {
        method<&IGlobalData::Init>(u"Init", 1),
        propget<&IGlobalData::get_ServerState>(u"ServerState", 2, {retval(u"pVal")}),
        propget<&IGlobalData::get_Ports>(u"Ports", 3, {retval(u"pVal")}),
        propget<&IGlobalData::get_PortsInbound>(u"PortsInbound", 4, {retval(u"pVal")}),
        propget<&IGlobalData::get_PortsInboundActive>(u"PortsInboundActive", 5, {retval(u"pVal")}),
        propget<&IGlobalData::get_PortsOutbound>(u"PortsOutbound", 6, {retval(u"pVal")}),
        propget<&IGlobalData::get_PortsOutboundActive>(u"PortsOutboundActive", 7, {retval(u"pVal")}),
        method<&IGlobalData::Refresh>(u"Refresh", 8),
        propget<&IGlobalData::get_PortsActive>(u"PortsActive", 9, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicLanguagesMax>(u"LicLanguagesMax", 10, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicTTSSessionsMax>(u"LicTTSSessionsMax", 11, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicSubscribersMax>(u"LicSubscribersMax", 12, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicUMSubscribersMax>(u"LicUMSubscribersMax", 13, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicVMISubscribersMax>(u"LicVMISubscribersMax", 14, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicVoicePortsMax>(u"LicVoicePortsMax", 15, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicBridgeSessionsMax>(u"LicBridgeSessionsMax", 16, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicAMISIsLicensed>(u"LicAMISIsLicensed", 17, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicMaxMsgRecLenIsLicensed>(u"LicMaxMsgRecLenIsLicensed", 18, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicPoolingIsEnabled>(u"LicPoolingIsEnabled", 19, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicVPIMIsLicensed>(u"LicVPIMIsLicensed", 20, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicPrimaryServerIsLicensed>(u"LicPrimaryServerIsLicensed", 21, {retval(u"pVal")}),
        propget<&IGlobalData::get_LicSecondaryServerIsLicensed>(u"LicSecondaryServerIsLicensed", 22, {retval(u"pVal")}),
        propget<&IGlobalData::get_KdLicUtilizationSecondaryServer>(u"KdLicUtilizationSecondaryServer", 23, {retval(u"pVal")}),
        propget<&IGlobalData::get_KdLicUtilizationSubscribers>(u"KdLicUtilizationSubscribers", 24, {retval(u"pVal")}),
        propget<&IGlobalData::get_KdLicUtilizationVMISubscribers>(u"KdLicUtilizationVMISubscribers", 25, {retval(u"pVal")}),
    });

inline const InterfaceInfo& portTableEntryTable = describe<IPortTableEntry>(u"IPortTableEntry", dual,
    {
        propget<&IPortTableEntry::get_Number>(u"Number", 1, {retval(u"pVal")}),
        propget<&IPortTableEntry::get_State>(u"State", 2, {retval(u"pVal")}),
        propget<&IPortTableEntry::get_Integration>(u"Integration", 3, {retval(u"pVal")}),
        propget<&IPortTableEntry::get_Extension>(u"Extension", 4, {retval(u"pVal")}),
        propget<&IPortTableEntry::get_Enabled>(u"Enabled", 5, {retval(u"pVal")}),
        propget<&IPortTableEntry::get_AnswerCalls>(u"AnswerCalls", 6, {retval(u"pVal")}),
        propget<&IPortTableEntry::get_MessageNotification>(u"MessageNotification", 7, {retval(u"pVal")}),
        propget<&IPortTableEntry::get_DialoutMWI>(u"DialoutMWI", 8, {retval(u"pVal")}),
        propget<&IPortTableEntry::get_AMISDelivery>(u"AMISDelivery", 9, {retval(u"pVal")}),
        propget<&IPortTableEntry::get_TRAPConnection>(u"TRAPConnection", 10, {retval(u"pVal")}),
        propget<&IPortTableEntry::get_ObjectId>(u"ObjectId", 11, {retval(u"pVal")}),
    });

inline const InterfaceInfo& enumPortTableEntryTable = describe<IEnumPortTableEntry>(u"IEnumPortTableEntry",
    unknownDerived,
    {
        method<&IEnumPortTableEntry::Next>(u"Next", 0x60010000,
                                           {u"celt", outArray(u"rgVar", 0, 2), u"pCeltFetched"}),
        method<&IEnumPortTableEntry::Skip>(u"Skip", 0x60010001, {u"celt"}),
        method<&IEnumPortTableEntry::Reset>(u"Reset", 0x60010002),
        method<&IEnumPortTableEntry::Clone>(u"Clone", 0x60010003, {u"ppEnum"}),
    });

inline const InterfaceInfo& portTableHolderTable = describe<IPortTableHolder>(u"IPortTableHolder", dual,
    {
        method<&IPortTableHolder::GetPortTableEnum>(u"GetPortTableEnum", 0x60020000, {u"ppEnumPortTableEntry"}),
    });

inline const InterfaceInfo& quentaTableEntryTable = describe<IQuentaTableEntry>(u"IQuentaTableEntry", dual,
    {
        propget<&IQuentaTableEntry::get_Name>(u"Name", 1, {retval(u"pVal")}),
        propput<&IQuentaTableEntry::put_Name>(u"Name", 1, {u"newVal"}),
        propget<&IQuentaTableEntry::get_Version>(u"Version", 2, {retval(u"pVal")}),
    });

inline const InterfaceInfo& enumQuentaTableEntryTable = describe<IEnumQuentaTableEntry>(
    u"IEnumQuentaTableEntry", unknownDerived,
    {
        method<&IEnumQuentaTableEntry::Next>(u"Next", 0x60010000,
                                             {u"celt", outArray(u"rgVar", 0, 2), u"pCeltFetched"}),
        method<&IEnumQuentaTableEntry::Skip>(u"Skip", 0x60010001, {u"celt"}),
        method<&IEnumQuentaTableEntry::Reset>(u"Reset", 0x60010002),
        method<&IEnumQuentaTableEntry::Clone>(u"Clone", 0x60010003, {u"ppEnum"}),
    });

inline const InterfaceInfo& quentaTableHolderTable = describe<IQuentaTableHolder>(u"IQuentaTableHolder", dual,
    {
        method<&IQuentaTableHolder::GetQuentaTableEnum>(u"GetQuentaTableEnum", 1, {u"ppEnumQuentaTableEntry"}),
    });

inline const InterfaceInfo& snmpTrapTable = describe<ISnmpTrap>(u"ISnmpTrap", dual,
    {
        method<&ISnmpTrap::SendMonitoredEventTrap>(u"SendMonitoredEventTrap", 1,
                                                   {u"nEventType", u"bstrEventSource", u"bstrEventCategory",
                                                    u"lEventId", u"bstrEventDate", u"bstrEventUser",
                                                    u"bstrEventComputer", u"bstrEventDescription",
                                                    u"bstrEventEMSNotes"}),
        method<&ISnmpTrap::GetTrap>(u"GetTrap", 2, {out(u"pbstrFileName")}),
        method<&ISnmpTrap::DeleteTrapFile>(u"DeleteTrapFile", 3, {u"strFileName"}),
    });

inline const TypeLibraryInfo& typeLibrary = registerTypeLibrary(
    {LIBID_DATASVCLib, 1, 0, u"DATASVCLib", u"DataSvc 1.0 Type Library",
     {&dataCollectorTable, &globalDataTable, &portTableEntryTable, &enumPortTableEntryTable, &portTableHolderTable,
      &quentaTableEntryTable, &enumQuentaTableEntryTable, &quentaTableHolderTable, &snmpTrapTable}});

}  // namespace datasvc
