// The library's exports: its class object and its registration (class, ProgID, the log manager's key and
// the "TolvexQuenta_KdFl" event source, whose messages this library carries).
#include "log_manager.h"
#include "quenta/system32_registration.h"
#include "win/resources.h"

#define LOGMANAGER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Built on first use rather than while the library loads, and shared by every DllGetClassObject
// call.
win::com::ObjectMap& objects() {
    static win::com::ObjectMap map({win::com::classEntry<quenta::LogManager>(CLSID_LogManager)});
    return map;
}

// The ProgID and class key carry CLSID_LogManager's value as text, and the HKLM part sets the
// "Output Path" that outputFolder reads. The event source's message file is this library, and
// TypesSupported 7 combines the error, warning and information types (1|2|4).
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

}  // namespace

LOGMANAGER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return objects().getClassObject(clsid, iid, out);
}

// The library may be unloaded only while nothing holds a lock on the module.
LOGMANAGER_EXPORT HRESULT DllCanUnloadNow() { return win::com::moduleLockCount() == 0 ? S_OK : S_FALSE; }

// %LIBRARY% becomes this library's file name in the system folder, for both the class and the
// event source.
LOGMANAGER_EXPORT HRESULT DllRegisterServer() { return quenta::runSystem32LibraryScript(kScript, true); }

LOGMANAGER_EXPORT HRESULT DllUnregisterServer() { return quenta::runSystem32LibraryScript(kScript, false); }
