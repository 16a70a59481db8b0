// The COM runtime: apartments, GUIDs, class registration, activation (in-process, local server, service),
// class objects, type libraries over type tables, and out-of-process calls over Unix sockets.
//
// Out-of-process calls: each server process listens on one socket under <root>/run/com/; callers are
// accepted when they are root or the server's own user. Interface pointers travel as object references;
// a typed proxy per interface is built from its type table (win/comtable.h).
#pragma once

#include "win/base.h"
#include "win/comtable.h"
#include "win/oleaut.h"

// ---- HRESULTs of the runtime -------------------------------------------------------------------
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);
constexpr HRESULT REGDB_E_KEYMISSING = static_cast<HRESULT>(0x80040152u);
constexpr HRESULT REGDB_E_INVALIDVALUE = static_cast<HRESULT>(0x80040153u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT REGDB_E_IIDNOTREG = static_cast<HRESULT>(0x80040155u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_IIDSTRING = static_cast<HRESULT>(0x800401F4u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FDu);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
constexpr HRESULT RPC_E_CALL_REJECTED = static_cast<HRESULT>(0x80010001u);
constexpr HRESULT RPC_E_SERVERFAULT = static_cast<HRESULT>(0x80010105u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_INVALID_DATA = static_cast<HRESULT>(0x8001010Fu);
constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

// ---- Apartments and security -------------------------------------------------------------------
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK for the thread's first call, S_FALSE for a repeated one (each needs its CoUninitialize),
// RPC_E_CHANGED_MODE when the thread is already in the other kind of apartment (nothing changes).
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
HRESULT CoInitialize(LPVOID reserved);  // an STA
void CoUninitialize();

constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_NONE = 1;
constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
constexpr DWORD EOAC_NONE = 0;
struct SOLE_AUTHENTICATION_SERVICE;

// Accepted once per process (RPC_E_TOO_LATE after that). Callers are always checked by their user:
// root and the server's own user only, whatever descriptor is given.
HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServiceCount, SOLE_AUTHENTICATION_SERVICE* services,
                             void* reserved1, DWORD authnLevel, DWORD impLevel, void* authList, DWORD capabilities,
                             void* reserved3);

// ---- GUIDs and task memory ---------------------------------------------------------------------
using LPCLSID = CLSID*;
HRESULT CoCreateGuid(GUID* guid);
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int chars);  // "{XXXXXXXX-...}": 39 with the NUL, 0 if too small
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);        // free with CoTaskMemFree
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);         // a "{...}" form, or a ProgID
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
BOOL IsEqualGUID(REFGUID a, REFGUID b);
inline BOOL IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }

LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes);
void CoTaskMemFree(LPVOID memory);

// ---- ProgIDs ------------------------------------------------------------------------------------
// A version-independent ProgID follows its "CurVer".
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);  // free with CoTaskMemFree

// ---- Class objects and activation --------------------------------------------------------------
struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
constexpr DWORD REGCLS_SUSPENDED = 4;

struct COSERVERINFO;

// Class objects registered in this process come first (the object itself, no proxy); then the
// registered InprocServer32 library; then the running local server, which is started when none runs:
// as its service when its AppID names "LocalService", else LocalServer32 with "-Embedding". A dead
// server fails with RPC_S_SERVER_UNAVAILABLE as an HRESULT, a server that never registers its class
// in time with CO_E_SERVER_EXEC_FAILURE.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server, REFIID riid, LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object);
// Unloads the in-process server libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// Publishes a class object for other processes (CLSCTX_LOCAL_SERVER) and this one. Calls into its
// objects arrive in the registering thread's apartment: an STA takes them through its message queue.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();

// A marker of objects whose property values stay as they are once the object is handed out. A reference
// to one that goes to another process carries the values of the interface's property reads that take no
// argument, read once as it leaves; the proxy there answers those reads itself, as marshal-by-value does.
// Every other call, QueryInterface and reference counting go to the object as for any other.
struct IMarshalByValue : IUnknown {};
inline constexpr IID IID_IMarshalByValue = {0x9CEE64FC, 0xF06A, 0x406A, {0x92, 0xF5, 0x58, 0x04, 0x80, 0x37, 0x73, 0x46}};
ORVIK_COM_INTERFACE_ID(IMarshalByValue, IID_IMarshalByValue)

// Drops every remote reference to the object; later calls on its proxies give RPC_E_DISCONNECTED.
HRESULT CoDisconnectObject(IUnknown* object, DWORD reserved);
HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL lastUnlockReleases);
HRESULT OleRun(IUnknown* object);

// The server process's reference count; CoReleaseServerProcess returning 0 suspends class objects.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

// ---- Type libraries over type tables -----------------------------------------------------------
struct ITypeLib;

enum TYPEKIND { TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS, TKIND_ALIAS,
                TKIND_UNION, TKIND_MAX };
enum SYSKIND { SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64 };

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR** attributes) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attributes) = 0;
    virtual HRESULT GetNames(MEMBERID memberId, BSTR* names, UINT maxNames, UINT* nameCount) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT nameCount, MEMBERID* memberIds) = 0;
    virtual HRESULT Invoke(PVOID instance, MEMBERID memberId, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepInfo, UINT* argErr) = 0;
    virtual HRESULT GetDocumentation(MEMBERID memberId, BSTR* name, BSTR* docString, DWORD* helpContext,
                                     BSTR* helpFile) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** typeLib, UINT* index) = 0;
};

struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** typeInfo) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** typeInfo) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** attributes) = 0;
    virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                     BSTR* helpFile) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* attributes) = 0;
};

inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

ORVIK_COM_INTERFACE_ID(IClassFactory, IID_IClassFactory)
ORVIK_COM_INTERFACE_ID(ITypeInfo, IID_ITypeInfo)
ORVIK_COM_INTERFACE_ID(ITypeLib, IID_ITypeLib)

// The type library compiled into a module (win::com::TypeLibraryInfo). LoadTypeLib takes the module's
// Windows path, loads it and returns its library; LoadRegTypeLib finds the path under HKCR\TypeLib.
HRESULT LoadTypeLib(LPCOLESTR modulePath, ITypeLib** typeLib);
HRESULT LoadRegTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid, ITypeLib** typeLib);
// Writes HKCR\TypeLib\{libid}\<major>.<minor> and HKCR\Interface\{iid} for each interface.
HRESULT RegisterTypeLib(ITypeLib* typeLib, LPCOLESTR modulePath, LPCOLESTR helpDir);
HRESULT UnRegisterTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid, SYSKIND sysKind);

// IDispatch over a type info: the late-binding calls of an object whose interface the table describes.
HRESULT DispGetIDsOfNames(ITypeInfo* typeInfo, LPOLESTR* names, UINT nameCount, DISPID* dispIds);
HRESULT DispInvoke(void* instance, ITypeInfo* typeInfo, DISPID dispId, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

namespace win::com {

// The ITypeLib of a compiled-in type library (the library object lives as long as the process).
HRESULT typeLibraryOf(const TypeLibraryInfo& library, ITypeLib** typeLib);
// The ITypeInfo of one interface table.
HRESULT typeInfoOf(const InterfaceInfo& info, ITypeInfo** typeInfo);

// Registration scripts: our own small text format.
//
//   HKCR                              root: HKCR, HKLM, HKCU, HKU or their long names
//   {
//       NoRemove CLSID                a key kept on unregistration (its listed children go)
//       {
//           ForceRemove {...} = s 'Name'     a key removed with its subtree before registering
//           {
//               LocalServer32 = s '%MODULE%'
//               val AppID = s '%APPID%'      a named value: s 'text' or d 'number'
//           }
//       }
//       Delete Obsolete.Key                 removed on registration
//   }
//
// Names are bare words or 'quoted' ('' is a quote); %NAME% is replaced from the replacements
// (MODULE is always there: the running module's Windows path), %% is a percent sign.
class Registrar {
public:
    Registrar();
    void addReplacement(std::u16string_view key, std::u16string_view value);
    HRESULT registerScript(std::u16string_view script);
    HRESULT unregisterScript(std::u16string_view script);

private:
    std::vector<std::pair<std::u16string, std::u16string>> replacements_;
};

}  // namespace win::com
