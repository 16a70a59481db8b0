// The telephony application engine's in-process automation server: the engine object, its remote subsystem
// state, the table of subsystem states, an enumeration of its keys and the engine's text objects. States
// and faults come from the stand-in's state file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win/comobj.h"

struct IQuentaEngine : IDispatch {
    virtual HRESULT getEngineRemoteSubsystemState(IDispatch** state) = 0;
};
struct IQuentaSubsystemState : IDispatch {
    virtual HRESULT getSubsystemStates(IDispatch** table) = 0;
};
struct IQuentaStateTable : IDispatch {
    virtual HRESULT keys(IDispatch** enumeration) = 0;
    virtual HRESULT get(IDispatch* key, IDispatch** value) = 0;
};
struct IQuentaEnumeration : IDispatch {
    virtual HRESULT hasMoreElements(VARIANT* more) = 0;  // VT_BOOL
    virtual HRESULT nextElement(IDispatch** element) = 0;
};
struct IQuentaText : IDispatch {
    virtual HRESULT toString(BSTR* text) = 0;
};

inline constexpr CLSID CLSID_QuentaEngine = {
    0x7C5FE96A, 0x4BBE, 0x11D3, {0x82, 0x23, 0x00, 0x10, 0x83, 0x02, 0xE3, 0x8E}};
inline constexpr IID IID_IQuentaEngine = {0x7C5FE96B, 0x4BBE, 0x11D3, {0x82, 0x23, 0x00, 0x10, 0x83, 0x02, 0xE3, 0x8E}};
inline constexpr IID IID_IQuentaSubsystemState = {
    0x7C5FE96C, 0x4BBE, 0x11D3, {0x82, 0x23, 0x00, 0x10, 0x83, 0x02, 0xE3, 0x8E}};
inline constexpr IID IID_IQuentaStateTable = {
    0x7C5FE96D, 0x4BBE, 0x11D3, {0x82, 0x23, 0x00, 0x10, 0x83, 0x02, 0xE3, 0x8E}};
inline constexpr IID IID_IQuentaEnumeration = {
    0x7C5FE96E, 0x4BBE, 0x11D3, {0x82, 0x23, 0x00, 0x10, 0x83, 0x02, 0xE3, 0x8E}};
inline constexpr IID IID_IQuentaText = {0x7C5FE96F, 0x4BBE, 0x11D3, {0x82, 0x23, 0x00, 0x10, 0x83, 0x02, 0xE3, 0x8E}};
ORVIK_COM_INTERFACE_ID(IQuentaEngine, IID_IQuentaEngine)
ORVIK_COM_INTERFACE_ID(IQuentaSubsystemState, IID_IQuentaSubsystemState)
ORVIK_COM_INTERFACE_ID(IQuentaStateTable, IID_IQuentaStateTable)
ORVIK_COM_INTERFACE_ID(IQuentaEnumeration, IID_IQuentaEnumeration)
ORVIK_COM_INTERFACE_ID(IQuentaText, IID_IQuentaText)

namespace quenta::engine {

using namespace win::com;

inline const InterfaceInfo& engineTable = describe<IQuentaEngine>(u"IQuentaEngine", dual,
    {method<&IQuentaEngine::getEngineRemoteSubsystemState>(u"getEngineRemoteSubsystemState", 1, {retval(u"state")})});
inline const InterfaceInfo& subsystemStateTable = describe<IQuentaSubsystemState>(u"IQuentaSubsystemState", dual,
    {method<&IQuentaSubsystemState::getSubsystemStates>(u"getSubsystemStates", 1, {retval(u"table")})});
inline const InterfaceInfo& stateTableTable = describe<IQuentaStateTable>(u"IQuentaStateTable", dual,
    {method<&IQuentaStateTable::keys>(u"keys", 1, {retval(u"enumeration")}),
     method<&IQuentaStateTable::get>(u"get", 2, {u"key", retval(u"value")})});
inline const InterfaceInfo& enumerationTable = describe<IQuentaEnumeration>(u"IQuentaEnumeration", dual,
    {method<&IQuentaEnumeration::hasMoreElements>(u"hasMoreElements", 1, {retval(u"more")}),
     method<&IQuentaEnumeration::nextElement>(u"nextElement", 2, {retval(u"element")})});
inline const InterfaceInfo& textTable =
    describe<IQuentaText>(u"IQuentaText", dual, {method<&IQuentaText::toString>(u"toString", 1, {retval(u"text")})});

using StatePairs = std::vector<std::pair<std::string, std::string>>;  // subsystem name, state word

class Engine : public ObjectRoot, public DispatchImpl<IQuentaEngine> {
public:
    using Interfaces = InterfaceList<IQuentaEngine>;
    HRESULT getEngineRemoteSubsystemState(IDispatch** state) override;
};

class SubsystemState : public ObjectRoot, public DispatchImpl<IQuentaSubsystemState> {
public:
    using Interfaces = InterfaceList<IQuentaSubsystemState>;
    HRESULT getSubsystemStates(IDispatch** table) override;
};

class StateTable : public ObjectRoot, public DispatchImpl<IQuentaStateTable> {
public:
    using Interfaces = InterfaceList<IQuentaStateTable>;
    explicit StateTable(StatePairs states) : states_(std::move(states)) {}
    HRESULT keys(IDispatch** enumeration) override;
    HRESULT get(IDispatch* key, IDispatch** value) override;

private:
    StatePairs states_;
};

class Enumeration : public ObjectRoot, public DispatchImpl<IQuentaEnumeration> {
public:
    using Interfaces = InterfaceList<IQuentaEnumeration>;
    explicit Enumeration(std::vector<std::string> items) : items_(std::move(items)) {}
    HRESULT hasMoreElements(VARIANT* more) override;
    HRESULT nextElement(IDispatch** element) override;

private:
    std::vector<std::string> items_;
    size_t next_ = 0;
};

class Text : public ObjectRoot, public DispatchImpl<IQuentaText> {
public:
    using Interfaces = InterfaceList<IQuentaText>;
    explicit Text(std::string text) : text_(std::move(text)) {}
    HRESULT toString(BSTR* text) override;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The state file's answer for one engine call: waits the configured delay, then E_FAIL when the call is
// set to fail.
HRESULT enterCall(const char* method);
// Whether the state file makes the engine unavailable ("fault engine").
bool engineUnavailable();

}  // namespace quenta::engine
