// The log manager "ZiVezUzi.ZiVezUzi.1": an in-process automation server whose calls are appended to
// its log file.
#pragma once

#include "win/comobj.h"

// The four methods follow IDispatch's in this order, which is the layout that vtable-bound callers
// rely on. LogManager implements them.
struct ILogManager : IDispatch {
    virtual HRESULT WriteSimpleDiagnostic(LONG level, LONG mask, BSTR text, LONG flags) = 0;
    virtual HRESULT LogInfoEvent(BSTR source, LONG category, LONG eventId, VARIANT strings) = 0;
    virtual HRESULT LogWarningEvent(BSTR source, LONG category, LONG eventId, VARIANT strings) = 0;
    virtual HRESULT LogErrorEvent(BSTR source, LONG category, LONG eventId, VARIANT strings) = 0;
};

inline constexpr IID IID_ILogManager = {0x3C5E8A10, 0x7D21, 0x4F6B, {0xA4, 0x0E, 0x52, 0x19, 0x6C, 0x7B, 0x10, 0x01}};
inline constexpr CLSID CLSID_LogManager = {
    0x3C5E8A10, 0x7D21, 0x4F6B, {0xA4, 0x0E, 0x52, 0x19, 0x6C, 0x7B, 0x10, 0x02}};
ORVIK_COM_INTERFACE_ID(ILogManager, IID_ILogManager)

namespace quenta {

// Gives the four methods dispatch ids 1 to 4 and names their parameters for late-bound callers.
// win::com::dual lets callers reach them both by these ids and through the vtable. Changing an id
// or a name changes what existing callers must use.
inline const win::com::InterfaceInfo& logManagerTable = win::com::describe<ILogManager>(u"ILogManager",
    win::com::dual,
    {
        win::com::method<&ILogManager::WriteSimpleDiagnostic>(u"WriteSimpleDiagnostic", 1,
                                                               {u"level", u"mask", u"text", u"flags"}),
        win::com::method<&ILogManager::LogInfoEvent>(u"LogInfoEvent", 2,
                                                      {u"source", u"category", u"eventId", u"strings"}),
        win::com::method<&ILogManager::LogWarningEvent>(u"LogWarningEvent", 3,
                                                         {u"source", u"category", u"eventId", u"strings"}),
        win::com::method<&ILogManager::LogErrorEvent>(u"LogErrorEvent", 4,
                                                       {u"source", u"category", u"eventId", u"strings"}),
    });

// Each method appends one line to the log file through appendLine, and returns that append's
// result.
class LogManager : public win::com::ObjectRoot, public win::com::DispatchImpl<ILogManager> {
public:
    using Interfaces = win::com::InterfaceList<ILogManager>;

    HRESULT WriteSimpleDiagnostic(LONG level, LONG mask, BSTR text, LONG flags) override;
    HRESULT LogInfoEvent(BSTR source, LONG category, LONG eventId, VARIANT strings) override;
    HRESULT LogWarningEvent(BSTR source, LONG category, LONG eventId, VARIANT strings) override;
    HRESULT LogErrorEvent(BSTR source, LONG category, LONG eventId, VARIANT strings) override;
};

}  // namespace quenta
