#include "engine_bridge.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <optional>

#include "agent_trace.h"
#include "win/com.h"
#include "win/files.h"
#include "win/oleaut.h"
#include "win/sync.h"
#include "win/text.h"

namespace sysappl {
namespace {

constexpr CLSID kEngineClass = {0x7C5FE96A, 0x4BBE, 0x11D3, {0x82, 0x23, 0x00, 0x10, 0x83, 0x02, 0xE3, 0x8E}};
constexpr UINT kStateRequest = WM_USER + 100;  // 1124
constexpr int kUnknownState = 5;
constexpr char kSubsystems[][24] = {"JTAPI Subsystem", "RM-CM Subsystem",      "Database Subsystem", "HTTP Subsystem",
                                    "EMail Subsystem", "Application Subsystem", "VTX Subsystem"};

struct ComException {
    HRESULT hr;
    std::string message;
};

// DISPIDs looked up once per slot for the life of the process. Never destroyed: a worker left inside a slow
// engine call comes back here while the process exits.
DISPID CachedDispId(IDispatch* object, const std::string& slot, const char* method) {
    struct Cache {
        std::mutex lock;
        std::map<std::string, DISPID> ids;
    };
    static auto* cache = new Cache;
    {
        std::lock_guard guard(cache->lock);
        if (auto found = cache->ids.find(slot); found != cache->ids.end()) return found->second;
    }
    ITypeInfo* typeInfo = nullptr;
    if (HRESULT hr = object->GetTypeInfo(0, LOCALE_SYSTEM_DEFAULT, &typeInfo); FAILED(hr) || !typeInfo)
        throw ComException{hr, std::string("IDispatch::GetTypeInfo for '") + method + "'."};
    std::u16string name = win::toUtf16(method);
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    HRESULT hr = typeInfo->GetIDsOfNames(names, 1, &id);
    typeInfo->Release();
    if (FAILED(hr)) throw ComException{hr, "ITypeInfo::GetIdsOfNames"};
    std::lock_guard guard(cache->lock);
    cache->ids[slot] = id;
    return id;
}

// One method call by name; the result of the expected type (VT_DISPATCH results are never null, except for
// the caller that allows it).
VARIANT Call(IDispatch* object, const char* method, const std::string& slot, VARTYPE expected,
             IDispatch* argument = nullptr) {
    DISPID id = CachedDispId(object, slot, method);
    VARIANT arg;
    VariantInit(&arg);
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    if (argument) {
        arg.vt = VT_DISPATCH;
        arg.pdispVal = argument;
        params = {&arg, nullptr, 1, 0};
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &params, &result, &info, nullptr);
    if (info.bstrSource) SysFreeString(info.bstrSource);
    if (info.bstrDescription) SysFreeString(info.bstrDescription);
    if (info.bstrHelpFile) SysFreeString(info.bstrHelpFile);
    if (FAILED(hr)) {
        char nested[40];
        snprintf(nested, sizeof nested, "Nested HRESULT %08x.", info.wCode ? info.wCode : static_cast<unsigned>(info.scode));
        throw ComException{hr, std::string("ITypeInfo::Invoke for '") + method + "'." + nested};
    }
    if (result.vt != expected) {
        int type = result.vt;
        VariantClear(&result);
        throw ComException{0, "Unexpected return type " + std::to_string(type) + " from '" + method + "'"};
    }
    if (expected == VT_DISPATCH && !result.pdispVal)
        throw ComException{0, std::string("Return Value from '") + method + "' is null"};
    return result;
}

// Holds a VARIANT's object or text and clears it at the end.
struct Value {
    VARIANT v;
    ~Value() { VariantClear(&v); }
    IDispatch* object() const { return v.pdispVal; }
    std::string text() const { return v.bstrVal ? win::toUtf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))) : ""; }
};

void QueryStates(IDispatch* engine, SubsystemStates& states) {
    Value state{Call(engine, "getEngineRemoteSubsystemState", "getEngineRemoteSubsystemState", VT_DISPATCH)};
    Value table{Call(state.object(), "getSubsystemStates", "getSubsystemStates", VT_DISPATCH)};
    Value keys{Call(table.object(), "keys", "keys", VT_DISPATCH)};
    for (;;) {
        Value more{Call(keys.object(), "hasMoreElements", "hasMoreElements", VT_BOOL)};
        if (more.v.boolVal != VARIANT_TRUE) break;
        Value key{Call(keys.object(), "nextElement", "nextElement", VT_DISPATCH)};
        Value value{Call(table.object(), "get", "get", VT_DISPATCH, key.object())};
        Value name{Call(key.object(), "toString", "toString:key", VT_BSTR)};
        Value word{Call(value.object(), "toString", "toString:value", VT_BSTR)};
        states.emplace_back(name.text(), SubsystemStateFromName(word.text()));
    }
}

}  // namespace

// What the worker thread shares with the bridge; it outlives a bridge whose worker is stuck in the engine.
struct CJavaSubsystemInfo::Worker {
    std::string diagnosticFile;
    std::mutex lock;
    std::condition_variable changed;
    bool ready = false;
    bool initialized = false;
    WPARAM answered = 0;
    SubsystemStates result;
};

namespace {

void Diagnose(const std::string& file, const char* value) {
    WritePrivateProfileStringA("JavaSubsystemInfo", "Exception", value, file.c_str());
}

unsigned WorkerProc(void* argument) {
    std::unique_ptr<std::shared_ptr<CJavaSubsystemInfo::Worker>> owned(
        static_cast<std::shared_ptr<CJavaSubsystemInfo::Worker>*>(argument));
    CJavaSubsystemInfo::Worker& worker = **owned;
    MSG msg{};
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before readiness is signalled
    HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IDispatch* engine = nullptr;
    if (SUCCEEDED(initialized))
        CoCreateInstance(kEngineClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&engine));
    {
        std::lock_guard guard(worker.lock);
        worker.initialized = engine != nullptr;
        worker.ready = true;
    }
    worker.changed.notify_all();
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != kStateRequest) continue;
        SubsystemStates states;
        if (engine) {
            Diagnose(worker.diagnosticFile, "");
            try {
                QueryStates(engine, states);
            } catch (const ComException& failure) {
                char text[512];
                snprintf(text, sizeof text, "%s. Error %08x", failure.message.c_str(), static_cast<unsigned>(failure.hr));
                Diagnose(worker.diagnosticFile, text);
            }
        }
        {
            std::lock_guard guard(worker.lock);
            worker.result = std::move(states);
            worker.answered = msg.wParam;
        }
        worker.changed.notify_all();
    }
    if (engine) engine->Release();
    if (SUCCEEDED(initialized)) CoUninitialize();
    return 0;
}

}  // namespace

int SubsystemStateFromName(std::string_view word) {
    static constexpr std::string_view kWords[] = {"INITIALIZING", "SHUTTING_DOWN",   "SHUTDOWN",
                                                  "IN_SERVICE",   "PARTIAL_SERVICE", "OUT_OF_SERVICE"};
    for (int i = 0; i < 6; ++i) {
        if (word == kWords[i]) return i;
    }
    return 0xFFFF;
}

CJavaSubsystemInfo::CJavaSubsystemInfo(EngineBridgeSettings settings)
    : settings_(std::move(settings)), worker_(std::make_shared<Worker>()) {
    for (const char* name : kSubsystems) table_[name] = kUnknownState;
    lastRefresh_ = settings_.clock() - 24 * 3600;  // the first query refreshes
    worker_->diagnosticFile = settings_.diagnosticFile;
    auto* argument = new std::shared_ptr<Worker>(worker_);
    unsigned id = 0;
    thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WorkerProc, argument, 0, &id));
    if (!thread_) {
        delete argument;
        return;
    }
    threadId_ = id;
    std::unique_lock guard(worker_->lock);
    worker_->changed.wait_for(guard, settings_.requestTimeout, [&] { return worker_->ready; });
}

CJavaSubsystemInfo::~CJavaSubsystemInfo() {
    if (!thread_) return;
    PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    // A worker inside a hanging engine call is left to finish on its own; it holds its own state.
    WaitForSingleObject(thread_, static_cast<DWORD>(settings_.requestTimeout.count()));
    CloseHandle(thread_);
}

bool CJavaSubsystemInfo::IsInitialized() const {
    std::lock_guard guard(worker_->lock);
    return worker_->initialized;
}

bool CJavaSubsystemInfo::GetSubsystemStates(SubsystemStates& states) {
    if (!thread_) return false;
    static std::atomic<WPARAM> nextRequest{0};
    WPARAM request = ++nextRequest;
    if (!PostThreadMessageA(threadId_, kStateRequest, request, 0)) return false;
    std::unique_lock guard(worker_->lock);
    if (!worker_->changed.wait_for(guard, settings_.requestTimeout, [&] { return worker_->answered == request; })) {
        SA_ERROR("CJavaSubsystemInfo::GetSubsystemStates: the engine did not answer in time", WAIT_TIMEOUT);
        return false;
    }
    states = std::move(worker_->result);
    return true;
}

void CJavaSubsystemInfo::Refresh() {
    SubsystemStates states;
    if (!GetSubsystemStates(states)) return;
    for (const auto& [name, state] : states) {
        if (auto found = table_.find(name); found != table_.end()) found->second = state;
    }
}

bool CJavaSubsystemInfo::GetState(const std::string& name, int& state) {
    time_t now = settings_.clock();
    std::lock_guard guard(lock_);
    if (difftime(now, lastRefresh_) > 5.0) {
        lastRefresh_ = now;
        Refresh();
    }
    auto found = table_.find(name);
    state = found == table_.end() ? kUnknownState : found->second;
    return true;
}

std::optional<int> CJavaSubsystemInfoHolder::State(const std::string& name) {
    std::lock_guard guard(lock_);
    if (!bridge_) {
        bridge_ = std::make_unique<CJavaSubsystemInfo>(settings_);
        if (!bridge_->IsInitialized()) {
            std::printf("Java system not initialized.\n");
            std::fflush(stdout);
            bridge_.reset();
        }
        return std::nullopt;
    }
    int state = kUnknownState;
    if (!bridge_->GetState(name, state)) return std::nullopt;
    return state;
}

}  // namespace sysappl
