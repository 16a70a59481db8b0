// The library's exports: its class object and its registration (class, ProgID, the log manager's key and
// the "TolvexQuenta_KdFl" event source, whose messages this library carries).
#include "log_manager.h"
#include "win/files.h"
#include "win/resources.h"

#include <string>

#define LOGMANAGER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

win::com::ObjectMap& objects() {
    static win::com::ObjectMap map({win::com::classEntry<quenta::LogManager>(CLSID_LogManager)});
    return map;
}

const char16_t kScript[] = uR"(
HKCR
{
    ZiVezUzi.ZiVezUzi.1 = s 'Log manager'
    {
        CLSID = s '{3C5E8A10-7D21-4F6B-A40E-52196C7B1002}'
    }
    NoRemove CLSID
    {
        ForceRemove {3C5E8A10-7D21-4F6B-A40E-52196C7B1002} = s 'Log manager'
        {
            InprocServer32 = s '%LIBRARY%'
            ProgID = s 'ZiVezUzi.ZiVezUzi.1'
        }
    }
}
HKLM
{
    NoRemove Software
    {
        NoRemove Keldrin
        {
            ZiVezUzi
            {
                '1.0'
                {
                    val 'Output Path' = s 'C:\Program Files\Keldrin\ZiVezUzi\Logs'
                }
            }
        }
    }
    NoRemove System
    {
        NoRemove CurrentControlSet
        {
            NoRemove Services
            {
                NoRemove EventLog
                {
                    NoRemove Application
                    {
                        ForceRemove TolvexQuenta_KdFl
                        {
                            val EventMessageFile = s '%LIBRARY%'
                            val TypesSupported = d 7
                        }
                    }
                }
            }
        }
    }
}
)";

// The library as the machine keeps it: its file name in the system folder.
std::u16string libraryPath() {
    WCHAR module[MAX_PATH], folder[MAX_PATH];
    if (!GetModuleFileNameW(win::moduleOf(reinterpret_cast<const void*>(&libraryPath)), module, MAX_PATH) ||
        !GetSystemDirectoryW(folder, MAX_PATH))
        return {};
    std::u16string_view path(module);
    return std::u16string(folder) + u"\\" + std::u16string(path.substr(path.find_last_of(u'\\') + 1));
}

HRESULT runScript(bool install) {
    std::u16string library = libraryPath();
    if (library.empty()) return E_FAIL;
    win::com::Registrar registrar;
    registrar.addReplacement(u"LIBRARY", library);
    return install ? registrar.registerScript(kScript) : registrar.unregisterScript(kScript);
}

}  // namespace

LOGMANAGER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return objects().getClassObject(clsid, iid, out);
}

LOGMANAGER_EXPORT HRESULT DllCanUnloadNow() { return win::com::moduleLockCount() == 0 ? S_OK : S_FALSE; }

LOGMANAGER_EXPORT HRESULT DllRegisterServer() { return runScript(true); }

LOGMANAGER_EXPORT HRESULT DllUnregisterServer() { return runScript(false); }
