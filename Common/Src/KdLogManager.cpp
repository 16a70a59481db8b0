// The log manager's client: an in-process automation server called late-bound by name.
#include <vector>

#include "KdEventLog.h"
#include "KdStringList.h"
#include "KdVariant.h"
#include "win/com.h"

namespace {

const WCHAR kLogManagerProgId[] = u"ZiVezUzi.ZiVezUzi.1";

// The result of a call that raised an exception: its SCODE, else one made from its code, else
// DISP_E_EXCEPTION; never a success. The exception's texts are freed.
HRESULT exceptionResult(EXCEPINFO& info) {
    // The deferred fill-in runs first so that scode and wCode are set before they are read.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    HRESULT hr = DISP_E_EXCEPTION;
    if (FAILED(info.scode))
        hr = info.scode;
    else if (info.wCode)
        hr = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200 + info.wCode);
    // The exception's strings are freed here, so the caller must not use info afterwards.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return hr;
}

// Calls a method of the log manager with positional arguments given first to last.
HRESULT invokeLogManager(const WCHAR* method, std::vector<CKdVariant>& arguments) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(kLogManagerProgId, &clsid);
    if (FAILED(hr)) return hr;
    IDispatch* logManager = nullptr;
    // Each call creates a fresh in-process instance and releases it before returning.
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&logManager));
    if (FAILED(hr)) return hr;
    LPOLESTR names[] = {const_cast<LPOLESTR>(method)};
    DISPID id = DISPID_UNKNOWN;
    hr = logManager->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr)) {
        // Invoke expects arguments last to first. The copies are bit copies of the VARIANTs, so
        // they must not be cleared.
        std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());  // shallow: owned by `arguments`
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        EXCEPINFO info{};
        UINT argError = 0;
        // No return value is requested, and a failed Invoke is returned as is.
        hr = logManager->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &info, &argError);
        if (hr == DISP_E_EXCEPTION) hr = exceptionResult(info);
    }
    logManager->Release();
    return hr;
}

CKdVariant number(LONG value) { return CKdVariant(value, VT_I4); }

CKdVariant text(const CKdString& value) {
    CKdVariant result;
    result = value;
    return result;
}

const WCHAR* methodForType(WORD type) {
    if (type == EVENTLOG_INFORMATION_TYPE) return u"LogInfoEvent";
    if (type == EVENTLOG_WARNING_TYPE) return u"LogWarningEvent";
    // Every type other than information or warning, error included, is logged as an error event.
    return u"LogErrorEvent";
}

void reportDirectly(const WCHAR* source, WORD type, WORD category, DWORD eventId, WORD count,
                    const WCHAR* const* strings) {
    // The fallback writes straight to the local event log. Its own failures are ignored.
    HANDLE log = RegisterEventSourceW(nullptr, source);
    if (!log) return;
    ReportEventW(log, type, category, eventId, nullptr, count, 0, const_cast<LPCWSTR*>(strings), nullptr);
    DeregisterEventSource(log);
}

}  // namespace

HRESULT LogMgrWriteSimpleDiagnostic(const WCHAR* first, const WCHAR* second, const WCHAR* third, const WCHAR* fourth) {
    CKdString diagnostic(first);
    // Non-null parts are appended, each after one space. For example, "Exception caught" and
    // "a.cpp" give "Exception caught a.cpp".
    for (const WCHAR* part : {second, third, fourth})
        if (part) diagnostic = diagnostic + u" " + part;
    std::vector<CKdVariant> arguments;
    // The fixed arguments are -1 in positions one, two and four, with the text third.
    arguments.push_back(number(-1));
    arguments.push_back(number(-1));
    arguments.push_back(text(diagnostic));
    arguments.push_back(number(-1));
    return invokeLogManager(u"WriteSimpleDiagnostic", arguments);
}

HRESULT LogMgrLogEvent(const WCHAR* source, WORD type, WORD category, DWORD eventId, WORD count,
                       const WCHAR* const* strings) {
    CKdStringList list;
    HRESULT hr = S_OK;
    // Stops at the first string the list fails to take.
    for (WORD i = 0; i < count && SUCCEEDED(hr); ++i) hr = list.Append(strings[i]);
    if (SUCCEEDED(hr)) {
        std::vector<CKdVariant> arguments;
        arguments.push_back(text(CKdString(source)));
        arguments.push_back(number(category));
        arguments.push_back(number(static_cast<LONG>(eventId)));
        arguments.emplace_back(list.GetVariant());
        hr = invokeLogManager(methodForType(type), arguments);
    }
    // Any failure, including building the list, sends the original strings to the event log. The
    // log manager's failure is still returned.
    if (FAILED(hr)) reportDirectly(source, type, category, eventId, count, strings);
    return hr;
}

HRESULT LogMgrLogErrorEvent(const WCHAR* source, DWORD eventId, WORD count, const WCHAR* const* strings) {
    // Error events from this entry point always use category 0.
    return LogMgrLogEvent(source, EVENTLOG_ERROR_TYPE, 0, eventId, count, strings);
}
