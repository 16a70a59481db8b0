// ITypeInfo and ITypeLib over the type tables, and late binding through them.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "error_record.h"
#include "type_tables.h"
#include "win/com.h"
#include "win/text.h"

namespace win::com {
namespace {

// The string is allocated by length, so the view needs no terminator and any embedded nulls are
// kept.
BSTR allocated(std::u16string_view text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// Copies a caller's argument into the frame as the parameter's type.
HRESULT loadArgument(const ParamInfo& param, const VARIANT& argument, VARIANT& slot) {
    // VariantCopyInd dereferences by-reference arguments, so the frame owns a plain copy and never
    // holds the caller's pointers.
    VARIANT value{};
    if (HRESULT hr = VariantCopyInd(&value, &argument); FAILED(hr)) return hr;
    VARTYPE vt = param.vt;
    // A value is taken unconverted in four cases: the parameter is a VARIANT, the types are equal,
    // both sides are either interface type, or the parameter is VT_SAFEARRAY and the value is any
    // array.
    bool matches = vt == VT_VARIANT || value.vt == vt ||
                   ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH)) ||
                   (vt == VT_SAFEARRAY && (value.vt & VT_ARRAY));
    if (matches) {
        // Ownership of the copy moves into the frame slot, which the caller clears later.
        slot = value;
        return S_OK;
    }
    // Arrays are never run through VariantChangeType. A non-array value for an array parameter is
    // a mismatch.
    if (vt == VT_SAFEARRAY) {
        VariantClear(&value);
        return DISP_E_TYPEMISMATCH;
    }
    // The conversion writes into the still-empty frame slot. For example, a VT_I4 parameter given
    // a VT_R8 of 3.0 receives VT_I4 3. The intermediate copy is freed whether or not the
    // conversion succeeds.
    HRESULT hr = VariantChangeType(&slot, &value, 0, vt);
    VariantClear(&value);
    return hr;
}

// Moves an [out] value into the caller's by-reference argument.
HRESULT storeArgument(VARIANT& value, const VARIANT& argument) {
    // A by-reference VARIANT receives the whole value after its old contents are cleared. value is
    // then emptied so the later frame cleanup does not free what the caller now owns.
    if (argument.vt == (VT_BYREF | VT_VARIANT)) {
        VariantClear(argument.pvarVal);
        *argument.pvarVal = value;
        value = VARIANT{};
        return S_OK;
    }
    if (!(argument.vt & VT_BYREF) || !argument.byref) return DISP_E_TYPEMISMATCH;
    VARIANT converted{};
    VARTYPE target = static_cast<VARTYPE>(argument.vt & ~VT_BYREF);
    // The conversion runs before the caller's storage is touched, so a failed conversion leaves
    // the old value in place.
    if (HRESULT hr = VariantChangeType(&converted, &value, 0, target); FAILED(hr)) return hr;
    // A temporary VARIANT is built over the caller's old BSTR, interface or array so that
    // VariantClear frees what the slot held before it is overwritten.
    VARIANT old{};
    old.vt = target;
    switch (target) {
    case VT_BSTR: old.bstrVal = *argument.pbstrVal; break;
    case VT_UNKNOWN:
    case VT_DISPATCH: old.punkVal = *argument.ppunkVal; break;
    default: break;
    }
    if (target & VT_ARRAY) old.parray = *argument.pparray;
    VariantClear(&old);
    // The copy width follows the target type: 1 byte for I1/UI1, 2 for I2/UI2/BOOL, 4 for the
    // 32-bit types and R4, sizeof(DECIMAL) for DECIMAL, and otherwise the 8 bytes of llVal. For
    // example, a VT_I2 target gets exactly two bytes, so memory next to it is untouched.
    size_t size = target == VT_DECIMAL ? sizeof(DECIMAL) : sizeof(converted.llVal);
    std::memcpy(argument.byref, target == VT_DECIMAL ? static_cast<void*>(&converted.decVal) : &converted.llVal,
                target == VT_I1 || target == VT_UI1 ? 1
                : target == VT_I2 || target == VT_UI2 || target == VT_BOOL ? 2
                : target == VT_I4 || target == VT_UI4 || target == VT_INT || target == VT_UINT ||
                        target == VT_ERROR || target == VT_R4
                    ? 4
                    : size);
    // The converted copy's contents now belong to the caller. Clearing value empties the frame
    // slot.
    VariantClear(&value);
    return S_OK;
}

// One TypeInfo exists per InterfaceInfo, handed out by objectFor. It keeps a reference to that
// table entry and does no reference counting.
class TypeInfo : public ITypeInfo {
public:
    explicit TypeInfo(const InterfaceInfo& info) : info_(info) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = (iid == IID_IUnknown || iid == IID_ITypeInfo) ? static_cast<ITypeInfo*>(this) : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }   // lives as long as the process
    ULONG Release() override { return 1; }

    // The TYPEATTR is heap-allocated and freed by ReleaseTypeAttr. cbSizeVft counts every vtable
    // slot, including the base interface's, while cFuncs counts only the table's methods.
    HRESULT GetTypeAttr(TYPEATTR** attributes) override {
        if (!attributes) return E_INVALIDARG;
        auto* attr = new TYPEATTR{};
        attr->guid = info_.iid;
        attr->memidConstructor = DISPID_UNKNOWN;
        attr->memidDestructor = DISPID_UNKNOWN;
        attr->typekind = info_.isDual() ? TKIND_DISPATCH : TKIND_INTERFACE;
        attr->cFuncs = static_cast<WORD>(info_.methods.size());
        attr->cImplTypes = 1;
        attr->cbSizeVft = static_cast<WORD>(info_.bySlot.size() * sizeof(void*));
        attr->wTypeFlags = info_.isDual() ? (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE) : 0;
        *attributes = attr;
        return S_OK;
    }
    void ReleaseTypeAttr(TYPEATTR* attributes) override { delete attributes; }

    // With flags 0, find returns the first method that has this ID. The method name comes first,
    // then the parameter names without the retval, and the output stops at maxNames. For example,
    // maxNames 2 on a method with three parameters yields the method name and the first parameter
    // name.
    HRESULT GetNames(MEMBERID memberId, BSTR* names, UINT maxNames, UINT* nameCount) override {
        if (!names || !nameCount) return E_INVALIDARG;
        *nameCount = 0;
        const MethodInfo* method = info_.find(memberId, 0);
        if (!method) return TYPE_E_ELEMENTNOTFOUND;
        if (maxNames > 0) names[(*nameCount)++] = allocated(method->name);
        for (const ParamInfo& param : method->params)
            if (*nameCount < maxNames && !param.isRetval()) names[(*nameCount)++] = allocated(param.name);
        return S_OK;
    }

    // The first name is the member. Each later name maps to the index of its parameter in
    // method->params, and that index counts retval positions. Every ID starts as DISPID_UNKNOWN,
    // so any name that matches nothing stays unknown and makes the result DISP_E_UNKNOWNNAME,
    // while the names that did match are still filled in.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT nameCount, MEMBERID* memberIds) override {
        if (!names || !memberIds) return E_INVALIDARG;
        if (nameCount == 0) return S_OK;
        for (UINT i = 0; i < nameCount; ++i) memberIds[i] = DISPID_UNKNOWN;
        const MethodInfo* method = info_.findByName(win::view(names[0]));
        if (!method) return DISP_E_UNKNOWNNAME;
        memberIds[0] = method->dispId;
        HRESULT hr = S_OK;
        for (UINT i = 1; i < nameCount; ++i) {
            for (size_t p = 0; p < method->params.size(); ++p)
                if (equalNames(method->params[p].name, win::view(names[i]))) memberIds[i] = static_cast<DISPID>(p);
            if (memberIds[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT Invoke(PVOID instance, MEMBERID memberId, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override;

    HRESULT GetDocumentation(MEMBERID memberId, BSTR* name, BSTR* docString, DWORD* helpContext,
                             BSTR* helpFile) override {
        std::u16string_view text = info_.name;
        if (memberId != DISPID_UNKNOWN) {
            const MethodInfo* method = info_.find(memberId, 0);
            if (!method) return TYPE_E_ELEMENTNOTFOUND;
            text = method->name;
        }
        if (name) *name = allocated(text);
        if (docString) *docString = nullptr;
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }

    HRESULT GetContainingTypeLib(ITypeLib** typeLib, UINT* index) override;

private:
    const InterfaceInfo& info_;
};

HRESULT TypeInfo::Invoke(PVOID instance, MEMBERID memberId, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) {
    if (!instance || !params) return E_INVALIDARG;
    // The flags choose between methods that share a dispId, such as a property get and its put.
    // With no kind match under nonzero flags, find yields nothing.
    const MethodInfo* method = info_.find(memberId, flags);
    if (!method) return DISP_E_MEMBERNOTFOUND;
    bool put = method->kind == MethodKind::propertyPut || method->kind == MethodKind::propertyPutRef;
    // Only a property put may carry a named argument, at most one, and it must be
    // DISPID_PROPERTYPUT.
    if (params->cNamedArgs > (put ? 1u : 0u) ||
        (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
        return DISP_E_NONAMEDARGS;
    size_t expected = 0;
    // The caller never supplies the retval, so it is left out of the expected count.
    for (const ParamInfo& param : method->params) expected += param.isRetval() ? 0 : 1;
    if (params->cArgs != expected) return DISP_E_BADPARAMCOUNT;

    const size_t count = method->params.size();
    // Frame slots follow parameter order. Retval and out-only slots stay empty for the stub to
    // fill.
    std::vector<VARIANT> frame(count, VARIANT{});
    std::vector<const VARIANT*> arguments(count, nullptr);
    auto clearFrame = [&] {
        for (VARIANT& v : frame) VariantClear(&v);
    };
    for (size_t i = 0, position = 0; i < count; ++i) {
        const ParamInfo& param = method->params[i];
        if (param.isRetval()) continue;
        // rgvarg is stored last argument first. With cArgs 3, the first supplied parameter reads
        // rgvarg[2] and the third reads rgvarg[0].
        UINT index = params->cArgs - 1 - static_cast<UINT>(position++);
        const VARIANT& argument = params->rgvarg[index];
        arguments[i] = &argument;
        HRESULT hr = S_OK;
        if (param.isIn()) {
            hr = loadArgument(param, argument, frame[i]);
        } else if (!(argument.vt & VT_BYREF)) {
            hr = DISP_E_TYPEMISMATCH;
        }
        if (FAILED(hr)) {
            if (argErr) *argErr = index;
            clearFrame();
            // Overflow is reported as such, and every other load failure becomes a type mismatch.
            // argErr receives the failing argument's rgvarg index.
            return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
        }
    }
    // The thread's error info is cleared first, so takeFromThread below sees only what this stub
    // set.
    SetErrorInfo(0, nullptr);
    HRESULT hr = method->stub(instance, *method, frame.data());
    // Outputs are written back only on success. The retval moves into result and its slot is
    // emptied so clearFrame does not free it.
    if (SUCCEEDED(hr)) {
        for (size_t i = 0; i < count; ++i) {
            const ParamInfo& param = method->params[i];
            if (param.isRetval()) {
                if (result) {
                    VariantClear(result);
                    *result = frame[i];
                    frame[i] = VARIANT{};
                }
            } else if (param.isOut() && arguments[i]) {
                storeArgument(frame[i], *arguments[i]);
            }
        }
    }
    // This frees the loaded inputs and any outputs that were not moved out.
    clearFrame();
    // When the caller passes an EXCEPINFO, a failure is reported as DISP_E_EXCEPTION with the
    // stub's HRESULT in scode. Without one, the HRESULT is returned directly.
    if (FAILED(hr) && excepInfo) {
        ErrorRecord error = ErrorRecord::takeFromThread();
        error.present = true;
        error.scode = hr;
        error.fillExcepInfo(*excepInfo);
        return DISP_E_EXCEPTION;
    }
    return hr;
}

class TypeLib : public ITypeLib {
public:
    explicit TypeLib(const TypeLibraryInfo& info) : info_(info) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = (iid == IID_IUnknown || iid == IID_ITypeLib) ? static_cast<ITypeLib*>(this) : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    UINT GetTypeInfoCount() override { return static_cast<UINT>(info_.interfaces.size()); }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** typeInfo) override {
        if (!typeInfo) return E_INVALIDARG;
        if (index >= info_.interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
        return typeInfoOf(*info_.interfaces[index], typeInfo);
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (!kind) return E_INVALIDARG;
        if (index >= info_.interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
        *kind = info_.interfaces[index]->isDual() ? TKIND_DISPATCH : TKIND_INTERFACE;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** typeInfo) override {
        if (!typeInfo) return E_INVALIDARG;
        for (const InterfaceInfo* info : info_.interfaces)
            if (info->iid == guid) return typeInfoOf(*info, typeInfo);
        *typeInfo = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetLibAttr(TLIBATTR** attributes) override {
        if (!attributes) return E_INVALIDARG;
        *attributes = new TLIBATTR{info_.libId, 0, SYS_WIN64, info_.major, info_.minor, 0};
        return S_OK;
    }
    // Any negative index describes the library itself, including its help string. A valid
    // nonnegative index gives that interface's name with no doc string.
    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override {
        if (index >= static_cast<INT>(info_.interfaces.size())) return TYPE_E_ELEMENTNOTFOUND;
        bool library = index < 0;
        if (name) *name = allocated(library ? info_.name : info_.interfaces[index]->name);
        if (docString) *docString = library ? allocated(info_.helpString) : nullptr;
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }
    void ReleaseTLibAttr(TLIBATTR* attributes) override { delete attributes; }

private:
    const TypeLibraryInfo& info_;
};

std::mutex objectsMutex;
// objectFor lazily creates one object per Object type and Info address under one shared mutex. It
// keys by address, so the Info must stay where it is for as long as the object is used.
template <class Object, class Info>
Object& objectFor(const Info& info) {
    // The map is heap-allocated and never destroyed, so the references it hands out stay valid
    // through static teardown.
    static auto* objects = new std::map<const Info*, std::unique_ptr<Object>>;
    std::lock_guard lock(objectsMutex);
    auto& slot = (*objects)[&info];
    if (!slot) slot = std::make_unique<Object>(info);
    return *slot;
}

// This searches every library for this table entry by address and reports its position in that
// library's interfaces list.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** typeLib, UINT* index) {
    if (!typeLib) return E_INVALIDARG;
    *typeLib = nullptr;
    for (const TypeLibraryInfo* library : allTypeLibraries())
        for (size_t i = 0; i < library->interfaces.size(); ++i)
            if (library->interfaces[i] == &info_) {
                if (index) *index = static_cast<UINT>(i);
                return typeLibraryOf(*library, typeLib);
            }
    return TYPE_E_ELEMENTNOTFOUND;
}

}  // namespace

HRESULT typeInfoOf(const InterfaceInfo& info, ITypeInfo** typeInfo) {
    if (!typeInfo) return E_INVALIDARG;
    *typeInfo = &objectFor<TypeInfo>(info);
    return S_OK;
}

HRESULT typeLibraryOf(const TypeLibraryInfo& library, ITypeLib** typeLib) {
    if (!typeLib) return E_INVALIDARG;
    *typeLib = &objectFor<TypeLib>(library);
    return S_OK;
}

}  // namespace win::com

// The work is forwarded to the ITypeInfo, which for tables from this module means
// TypeInfo::GetIDsOfNames.
HRESULT DispGetIDsOfNames(ITypeInfo* typeInfo, LPOLESTR* names, UINT nameCount, DISPID* dispIds) {
    if (!typeInfo) return E_INVALIDARG;
    return typeInfo->GetIDsOfNames(names, nameCount, dispIds);
}

// For a TypeInfo, this lands in TypeInfo::Invoke, which unpacks the arguments and calls the
// method's stub on instance.
HRESULT DispInvoke(void* instance, ITypeInfo* typeInfo, DISPID dispId, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    if (!typeInfo) return E_INVALIDARG;
    return typeInfo->Invoke(instance, dispId, flags, params, result, excepInfo, argErr);
}
