// The library's exports: the engine's class object (none while the engine is unavailable) and its
// registration as an in-process server.
#include "engine.h"
#include "quenta/system32_registration.h"

#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

win::com::ObjectMap& objects() {
    static win::com::ObjectMap map({win::com::classEntry<quenta::engine::Engine>(CLSID_QuentaEngine)});
    return map;
}

const char16_t kScript[] = uR"(
HKCR
{
    NoRemove CLSID
    {
        ForceRemove {7C5FE96A-4BBE-11D3-8223-00108302E38E} = s 'Telephony application engine'
        {
            InprocServer32 = s '%LIBRARY%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

}  // namespace

ENGINE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (quenta::engine::engineUnavailable()) return CLASS_E_CLASSNOTAVAILABLE;
    return objects().getClassObject(clsid, iid, out);
}

ENGINE_EXPORT HRESULT DllCanUnloadNow() { return win::com::moduleLockCount() == 0 ? S_OK : S_FALSE; }

ENGINE_EXPORT HRESULT DllRegisterServer() { return quenta::runSystem32LibraryScript(kScript, true); }

ENGINE_EXPORT HRESULT DllUnregisterServer() { return quenta::runSystem32LibraryScript(kScript, false); }
