// An in-process server library: DllGetClassObject over an object map.
#include "test_objects.h"

namespace {
win::com::ObjectMap& objects() {
    static win::com::ObjectMap map({win::com::classEntry<testcom::Calc>(CLSID_InprocCalc)});
    return map;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return objects().getClassObject(clsid, iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return win::com::moduleLockCount() == 0 ? S_OK : S_FALSE;
}
