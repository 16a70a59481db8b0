/*
 * Lets a copy answer an object's argumentless value reads without a connection. On the exporting
 * side, readFrom runs each method of the interface's table through its stub and keeps each slot
 * with its value. write and read carry these pairs over the wire, using a marshaler that refuses
 * interfaces. On the importing side, answer serves a call from the pair whose slot matches. The
 * VARIANTs are owned here and cleared in the destructor.
 */
#include "property_values.h"

#include "proxy.h"

namespace win::com {
namespace {

// Values hold no interface: none is written, and one read is refused.
class NoObjects : public ObjectMarshaler {
public:
    // An interface found in incoming data fails readVariant, so PropertyValues::read returns null.
    HRESULT exportObject(IUnknown*, REFIID, Writer&) override { return DISP_E_BADVARTYPE; }
    HRESULT importObject(Reader&, IUnknown**) override { return RPC_E_INVALID_DATA; }
};

// A read that takes no argument and gives a value holding no interface.
bool isValueProperty(const MethodInfo& method) {
    if (method.kind != MethodKind::propertyGet || method.params.size() != 1) return false;
    const ParamInfo& value = method.params[0];
    if (!value.isOut() || value.isIn() || value.isArray()) return false;
    switch (value.vt) {
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_VARIANT:
    case VT_SAFEARRAY: return false;
    default: return true;
    }
}

}  // namespace

PropertyValues::~PropertyValues() {
    for (auto& [slot, value] : values_) VariantClear(&value);
}

std::unique_ptr<PropertyValues> PropertyValues::readFrom(IUnknown* object, REFIID iid) {
    const InterfaceInfo* info = findInterface(iid);
    // A proxy is never copied; it travels as a reference.
    if (!info || asProxy(object)) return nullptr;
    IUnknown* marker = nullptr;
    if (FAILED(object->QueryInterface(IID_IMarshalByValue, reinterpret_cast<void**>(&marker)))) return nullptr;
    marker->Release();
    IUnknown* pointer = nullptr;
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&pointer)))) return nullptr;
    auto values = std::make_unique<PropertyValues>();
    for (const MethodInfo& method : info->methods) {
        VARIANT frame{};
        // One method that is not a value read, fails, or gives a different type discards all the
        // values, so the object travels as a reference. For example, a VT_I4 read whose stub
        // leaves VT_I2 in the frame rejects the whole copy.
        if (!isValueProperty(method) || method.stub(pointer, method, &frame) != S_OK ||
            frame.vt != method.params[0].vt) {
            VariantClear(&frame);
            values = nullptr;
            break;
        }
        values->values_.emplace_back(method.slot, frame);
    }
    pointer->Release();
    return values;
}

void PropertyValues::write(Writer& out) const {
    NoObjects none;
    out.u32(static_cast<uint32_t>(values_.size()));
    for (const auto& [slot, value] : values_) {
        out.u32(static_cast<uint32_t>(slot));
        writeVariant(out, value, IID_NULL, none);
    }
}

std::unique_ptr<PropertyValues> PropertyValues::read(Reader& in) {
    NoObjects none;
    auto values = std::make_unique<PropertyValues>();
    uint32_t count = in.u32();
    // Each value takes at least a slot and a type on the wire.
    if (!in.ok() || count > in.remaining() / 6) {
        in.fail();
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        int slot = static_cast<int>(in.u32());
        VARIANT value{};
        if (!in.ok() || FAILED(readVariant(in, value, none))) {
            in.fail();
            return nullptr;
        }
        values->values_.emplace_back(slot, value);
    }
    return values;
}

HRESULT PropertyValues::answer(const MethodInfo& method, VARIANT* frame) const {
    for (const auto& [slot, value] : values_) {
        if (slot != method.slot || !isValueProperty(method) || value.vt != method.params[0].vt) continue;
        // A frame[0] of VT_NULL is taken as a null [out] pointer.
        if (frame[0].vt == VT_NULL) return E_POINTER;
        // The stored value is copied, so later reads of the same property still find it.
        return VariantCopy(&frame[0], &value);
    }
    return DISP_E_MEMBERNOTFOUND;
}

}  // namespace win::com
