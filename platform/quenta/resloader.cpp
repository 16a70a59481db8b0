// KdResLoader.dll: the in-process resource loader of the Quenta server stand-in.
#include "objects.h"

namespace {
win::com::ObjectMap& objects() {
    static win::com::ObjectMap map({win::com::classEntry<quenta::ResLoader>(CLSID_KdResLoader)});
    return map;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return objects().getClassObject(clsid, iid, out);
}
