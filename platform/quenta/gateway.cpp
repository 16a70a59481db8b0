#include <string_view>
#include <vector>

#include "objects.h"
#include "quenta/onbox_cookie.h"
#include "quenta/state.h"

namespace quenta {

namespace {

// The component of a name, as IUnknown.
HRESULT componentNamed(std::u16string_view name, IUnknown** component) {
    if (name == u"Arbiter") return createObject<Arbiter>(component);
    if (name == u"Miu") return createObject<MiuSa>(component);
    return E_INVALIDARG;
}

HRESULT namesOf(const VARIANT& names, std::vector<std::u16string>& out) {
    if (names.vt != (VT_ARRAY | VT_BSTR) || !names.parray || SafeArrayGetDim(names.parray) != 1) return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(names.parray, 1, &lower);
    SafeArrayGetUBound(names.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR name = nullptr;
        if (HRESULT hr = SafeArrayGetElement(names.parray, &i, &name); FAILED(hr)) return hr;
        out.emplace_back(name ? name : u"");
        SysFreeString(name);
    }
    return S_OK;
}

}  // namespace

HRESULT FlGateway::FindFlComponentsEx(BSTR cookieSection, VARIANT, VARIANT names, VARIANT* components) {
    if (!components) return E_POINTER;
    State current = currentState();
    if (current.fault("gateway")) return E_ACCESSDENIED;
    if (HRESULT hr = checkCookieSection(cookieSection ? cookieSection : u""); FAILED(hr)) return hr;
    if (current.fault("components")) return E_FAIL;
    std::vector<std::u16string> wanted;
    if (HRESULT hr = namesOf(names, wanted); FAILED(hr)) return hr;

    SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(wanted.size()));
    if (!array) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(wanted.size()); ++i) {
        IUnknown* component = nullptr;
        HRESULT hr = componentNamed(wanted[static_cast<size_t>(i)], &component);
        if (SUCCEEDED(hr)) hr = SafeArrayPutElement(array, &i, component);
        if (component) component->Release();
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return hr;
        }
    }
    VariantClear(components);
    components->vt = VT_ARRAY | VT_UNKNOWN;
    components->parray = array;
    return S_OK;
}

HRESULT ResLoader::get_LangId(LONG* langId) {
    if (!langId) return E_POINTER;
    State current = currentState();
    if (current.fault("resloader")) return E_FAIL;
    *langId = current.langId;
    return S_OK;
}

HRESULT ResLoader::get_ResString(LONG langId, BSTR module, LONG id, BSTR* text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    State current = currentState();
    if (current.fault("resloader")) return E_FAIL;
    if (langId != current.langId || !module || std::u16string_view(module) != u"KdArbiterSvrRes" || id != 101)
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    *text = SysAllocStringLen(current.idleText.data(), static_cast<UINT>(current.idleText.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quenta
