#include "engine.h"

#include <chrono>
#include <thread>

#include "quenta/state.h"
#include "win/text.h"

namespace quenta::engine {
namespace {

template <class T, class... A>
HRESULT create(IDispatch** out, A&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* object = Object<T>::create(std::forward<A>(args)...);
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

}  // namespace

HRESULT enterCall(const char* method) {
    State state = currentState();
    if (state.engineDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(state.engineDelayMs));
    return state.failingEngineCalls.count(method) ? E_FAIL : S_OK;
}

bool engineUnavailable() { return currentState().fault("engine"); }

HRESULT Engine::getEngineRemoteSubsystemState(IDispatch** state) {
    if (HRESULT hr = enterCall("getEngineRemoteSubsystemState"); FAILED(hr)) return hr;
    return create<SubsystemState>(state);
}

HRESULT SubsystemState::getSubsystemStates(IDispatch** table) {
    if (HRESULT hr = enterCall("getSubsystemStates"); FAILED(hr)) return hr;
    return create<StateTable>(table, currentState().subsystems);
}

HRESULT StateTable::keys(IDispatch** enumeration) {
    if (HRESULT hr = enterCall("keys"); FAILED(hr)) return hr;
    std::vector<std::string> names;
    for (const auto& [name, word] : states_) names.push_back(name);
    return create<Enumeration>(enumeration, std::move(names));
}

HRESULT StateTable::get(IDispatch* key, IDispatch** value) {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (HRESULT hr = enterCall("get"); FAILED(hr)) return hr;
    ComPtr<IQuentaText> text;
    if (!key || FAILED(key->QueryInterface(IID_IQuentaText, reinterpret_cast<void**>(text.put())))) return E_INVALIDARG;
    const std::string& name = static_cast<Text*>(text.get())->text();
    for (const auto& [subsystem, word] : states_) {
        if (subsystem == name) return create<Text>(value, word);
    }
    return S_OK;  // no such key: a null object, as the engine's table answers
}

HRESULT Enumeration::hasMoreElements(VARIANT* more) {
    if (!more) return E_POINTER;
    if (HRESULT hr = enterCall("hasMoreElements"); FAILED(hr)) return hr;
    more->vt = VT_BOOL;
    more->boolVal = next_ < items_.size() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Enumeration::nextElement(IDispatch** element) {
    if (HRESULT hr = enterCall("nextElement"); FAILED(hr)) return hr;
    if (next_ >= items_.size()) return E_FAIL;
    return create<Text>(element, items_[next_++]);
}

HRESULT Text::toString(BSTR* text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (HRESULT hr = enterCall("toString"); FAILED(hr)) return hr;
    *text = SysAllocString(win::toUtf16(text_).c_str());
    return *text ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quenta::engine
