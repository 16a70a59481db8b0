// The values an IMarshalByValue object travels with: the exporting side reads them once, the importing
// side's copy answers the interface's reads from them.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "win/com.h"
#include "wire.h"

namespace win::com {

class PropertyValues {
public:
    PropertyValues() = default;
    PropertyValues(const PropertyValues&) = delete;
    PropertyValues& operator=(const PropertyValues&) = delete;
    ~PropertyValues();

    // The values of the object's reads on interface iid, read now. Null when it travels as a reference:
    // no IMarshalByValue, a proxy, an interface without a table, a call of the interface that is no
    // argumentless read of a value without interfaces, or a read that did not give S_OK.
    static std::unique_ptr<PropertyValues> readFrom(IUnknown* object, REFIID iid);
    void write(Writer& out) const;
    // Null with the reader failed on malformed data.
    static std::unique_ptr<PropertyValues> read(Reader& in);

    // A read answered from the values: S_OK with the value in frame[0] (owned by the frame), E_POINTER for
    // a null [out] pointer, DISP_E_MEMBERNOTFOUND for a call it holds no value for.
    HRESULT answer(const MethodInfo& method, VARIANT* frame) const;

private:
    std::vector<std::pair<int, VARIANT>> values_;  // vtable slot, value
};

}  // namespace win::com
