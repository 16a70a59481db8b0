// The class object of a class this build of DataSvc does not serve yet: every creation fails with
// CLASS_E_CLASSNOTAVAILABLE at once, so neither DataSvc nor its clients wait for a server that never
// publishes the class.
#pragma once

#include "win/comobj.h"

namespace datasvc {

class UnavailableClassFactory : public win::com::ClassFactoryBase {
public:
    HRESULT CreateInstance(IUnknown*, REFIID, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
};

inline win::com::ClassEntry unavailableClassEntry(const CLSID& clsid, const char16_t* script) {
    return {&clsid, []() -> IClassFactory* {
                IClassFactory* factory = new UnavailableClassFactory;
                factory->AddRef();
                return factory;
            },
            script};
}

}  // namespace datasvc
