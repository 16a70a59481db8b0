// The document class as an in-process server: its class object and its registration.
#include <libxml/parser.h>

#include "document.h"
#include "win/files.h"

namespace {

// libxml2 is set up once, before any thread of the process uses it.
struct ParserInit {
    // Constructed during the library's static initialization, so the parser is set up before
    // DllGetClassObject can hand out any document.
    ParserInit() { xmlInitParser(); }
} parserInit;

// In this registrar script %LIBRARY% is filled in with the library's path, ForceRemove drops the
// class key before writing it, and NoRemove keeps the shared CLSID key on unregistering.
constexpr char16_t registrationScript[] = uR"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove {F5078F32-C551-11D3-89B9-0000F81FE221} = s 'XML DOM Document'
        {
            InprocServer32 = s '%LIBRARY%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
})";

std::u16string libraryPath() {
    WCHAR path[MAX_PATH] = {};
    // Asks for the module holding libraryPath itself, so the path is this library's, not the host
    // program's; the zeroed buffer leaves an empty path if the call fails.
    GetModuleFileNameW(win::moduleOf(reinterpret_cast<const void*>(&libraryPath)), path, MAX_PATH);
    return path;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                             LPVOID* out) {
    // out is cleared before any check that can fail, so a caller never sees a stale pointer.
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (clsid != CLSID_DOMDocument) return CLASS_E_CLASSNOTAVAILABLE;
    IClassFactory* factory = new win::com::ClassFactory<win::xml::Document>;
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

HRESULT XmlDomRegisterServer() {
    win::com::Registrar registrar;
    registrar.addReplacement(u"LIBRARY", libraryPath());
    return registrar.registerScript(registrationScript);
}

HRESULT XmlDomUnregisterServer() {
    win::com::Registrar registrar;
    // The same script and replacement as registration, so exactly the keys written there are
    // removed.
    registrar.addReplacement(u"LIBRARY", libraryPath());
    return registrar.unregisterScript(registrationScript);
}
