// The Quenta server's COM interfaces as its clients see them: the component gateway, the arbiter and its
// administration, per-port monitors, the media interface with its registry and port objects, the resource
// loader and the licence figures. Identifiers of the gateway, arbiter, administration, media interface and
// resource loader are the server's own; the others belong to the stand-in.
#pragma once

#include "win/com.h"

struct IKdPortMonitor : IDispatch {
    virtual HRESULT get_State(BSTR* state) = 0;
};

struct IKdArbiter : IDispatch {
    virtual HRESULT get_ServerName(BSTR* name) = 0;
};

struct IKdArbiterAdmin : IDispatch {
    virtual HRESULT PortCount(ULONG* ports) = 0;
    virtual HRESULT GetPortMonitor(ULONG port, IKdPortMonitor** monitor) = 0;
    virtual HRESULT GetPortCaps(ULONG port, ULONG* caps) = 0;
};

struct IKdMiuPort : IDispatch {
    virtual HRESULT get_Integration(BSTR* integration) = 0;
};

struct IKdMiuRegistry : IDispatch {
    // The port's registry object with its line type and device name.
    virtual HRESULT GetPort(LONG port, LONG* lineType, BSTR* deviceName, IKdMiuPort** portObject) = 0;
};

struct IKdMiuSa : IDispatch {
    virtual HRESULT get_MiuRegistry(IKdMiuRegistry** registry) = 0;
    virtual HRESULT get_VoiceMailExtension(LONG port, BSTR* extension) = 0;
};

struct IKdFlGateway : IDispatch {
    // names: an array of component names (VT_ARRAY|VT_BSTR); components: VT_ARRAY|VT_UNKNOWN in their order.
    // The caller proves it runs on this machine with the on-box cookie in the named section.
    virtual HRESULT FindFlComponentsEx(BSTR cookieSection, VARIANT context, VARIANT names, VARIANT* components) = 0;
};

struct IKdResLoader : IDispatch {
    virtual HRESULT get_ResString(LONG langId, BSTR module, LONG id, BSTR* text) = 0;
    virtual HRESULT get_LangId(LONG* langId) = 0;
};

// The sixteen licence and utilisation figures, asked of the arbiter component.
struct IKdLicenseFigures : IDispatch {
    virtual HRESULT get_Figure(LONG index, LONG* value) = 0;
};

inline constexpr CLSID CLSID_KdFlGateway = {0x60EB7702, 0x6A7A, 0x11D1, {0x80, 0x29, 0x00, 0xC0, 0x4F, 0xAD, 0x61, 0x0B}};
inline constexpr IID IID_IKdFlGateway = {0x1461F2E1, 0x6A76, 0x11D1, {0x80, 0x29, 0x00, 0xC0, 0x4F, 0xAD, 0x61, 0x0B}};
inline constexpr IID IID_IKdArbiter = {0xE330FF72, 0x2470, 0x11D1, {0xBA, 0x44, 0x00, 0xC0, 0x4F, 0xBB, 0xD1, 0x6D}};
inline constexpr IID IID_IKdArbiterAdmin = {0xE7151424, 0x3B85, 0x11D1, {0xBA, 0x53, 0x00, 0xC0, 0x4F, 0xBB, 0xD1, 0x6D}};
inline constexpr IID IID_IKdMiuSa = {0xB8D09F04, 0x9CB2, 0x11D1, {0xBE, 0xB6, 0x00, 0xC0, 0x4F, 0xAD, 0x6B, 0x45}};
inline constexpr CLSID CLSID_KdResLoader = {0xBEF050CF, 0x1519, 0x11D3, {0xB4, 0x7F, 0x00, 0xC0, 0x4F, 0xAD, 0x6B, 0x54}};
inline constexpr IID IID_IKdResLoader = {0xBEF050CE, 0x1519, 0x11D3, {0xB4, 0x7F, 0x00, 0xC0, 0x4F, 0xAD, 0x6B, 0x54}};
inline constexpr IID IID_IKdPortMonitor = {0x5E0D1A40, 0x7C21, 0x4F6B, {0x9A, 0x3E, 0x2B, 0x8C, 0x0D, 0x4E, 0x6F, 0x01}};
inline constexpr IID IID_IKdMiuRegistry = {0x5E0D1A40, 0x7C21, 0x4F6B, {0x9A, 0x3E, 0x2B, 0x8C, 0x0D, 0x4E, 0x6F, 0x02}};
inline constexpr IID IID_IKdMiuPort = {0x5E0D1A40, 0x7C21, 0x4F6B, {0x9A, 0x3E, 0x2B, 0x8C, 0x0D, 0x4E, 0x6F, 0x03}};
inline constexpr IID IID_IKdLicenseFigures = {0x5E0D1A40, 0x7C21, 0x4F6B, {0x9A, 0x3E, 0x2B, 0x8C, 0x0D, 0x4E, 0x6F, 0x04}};
inline constexpr GUID APPID_KdFlMgr = {0x5E0D1A40, 0x7C21, 0x4F6B, {0x9A, 0x3E, 0x2B, 0x8C, 0x0D, 0x4E, 0x6F, 0x10}};

ORVIK_COM_INTERFACE_ID(IKdPortMonitor, IID_IKdPortMonitor)
ORVIK_COM_INTERFACE_ID(IKdArbiter, IID_IKdArbiter)
ORVIK_COM_INTERFACE_ID(IKdArbiterAdmin, IID_IKdArbiterAdmin)
ORVIK_COM_INTERFACE_ID(IKdMiuPort, IID_IKdMiuPort)
ORVIK_COM_INTERFACE_ID(IKdMiuRegistry, IID_IKdMiuRegistry)
ORVIK_COM_INTERFACE_ID(IKdMiuSa, IID_IKdMiuSa)
ORVIK_COM_INTERFACE_ID(IKdFlGateway, IID_IKdFlGateway)
ORVIK_COM_INTERFACE_ID(IKdResLoader, IID_IKdResLoader)
ORVIK_COM_INTERFACE_ID(IKdLicenseFigures, IID_IKdLicenseFigures)

namespace quenta {

// The number of relayed licence figures (IKdLicenseFigures indexes 0 to 15).
constexpr LONG licenseFigureCount = 16;

using namespace win::com;

inline const InterfaceInfo& portMonitorTable =
    describe<IKdPortMonitor>(u"IKdPortMonitor", dual, {propget<&IKdPortMonitor::get_State>(u"State", 1)});

inline const InterfaceInfo& arbiterTable =
    describe<IKdArbiter>(u"IKdArbiter", dual, {propget<&IKdArbiter::get_ServerName>(u"ServerName", 1)});

inline const InterfaceInfo& arbiterAdminTable = describe<IKdArbiterAdmin>(u"IKdArbiterAdmin", dual,
    {
        method<&IKdArbiterAdmin::PortCount>(u"PortCount", 1, {retval(u"ports")}),
        method<&IKdArbiterAdmin::GetPortMonitor>(u"GetPortMonitor", 2, {u"port", retval(u"monitor")}),
        method<&IKdArbiterAdmin::GetPortCaps>(u"GetPortCaps", 3, {u"port", retval(u"caps")}),
    });

inline const InterfaceInfo& miuPortTable =
    describe<IKdMiuPort>(u"IKdMiuPort", dual, {propget<&IKdMiuPort::get_Integration>(u"Integration", 1)});

inline const InterfaceInfo& miuRegistryTable = describe<IKdMiuRegistry>(u"IKdMiuRegistry", dual,
    {method<&IKdMiuRegistry::GetPort>(u"GetPort", 1,
                                     {u"port", out(u"lineType"), out(u"deviceName"), out(u"portObject")})});

inline const InterfaceInfo& miuSaTable = describe<IKdMiuSa>(u"IKdMiuSa", dual,
    {
        propget<&IKdMiuSa::get_MiuRegistry>(u"MiuRegistry", 1),
        propget<&IKdMiuSa::get_VoiceMailExtension>(u"VoiceMailExtension", 2, {u"port"}),
    });

inline const InterfaceInfo& flGatewayTable = describe<IKdFlGateway>(u"IKdFlGateway", dual,
    {method<&IKdFlGateway::FindFlComponentsEx>(
        u"FindFlComponentsEx", 1, {u"cookieSection", u"context", u"names", out(u"components")})});

inline const InterfaceInfo& resLoaderTable = describe<IKdResLoader>(u"IKdResLoader", dual,
    {
        propget<&IKdResLoader::get_ResString>(u"ResString", 1, {u"langId", u"module", u"id"}),
        propget<&IKdResLoader::get_LangId>(u"LangId", 2),
    });

inline const InterfaceInfo& licenseFiguresTable = describe<IKdLicenseFigures>(
    u"IKdLicenseFigures", dual, {propget<&IKdLicenseFigures::get_Figure>(u"Figure", 1, {u"index"})});

}  // namespace quenta
