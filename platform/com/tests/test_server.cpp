// A local server for the tests: serves Calc and the SharedCalc singleton from an STA (the default) or,
// with ORVIK_COM_TEST_APARTMENT=mta, from the MTA; ends when its last client lets go.
#include <cstdlib>
#include <cstring>
#include <future>

#include "test_objects.h"
#include "win/sync.h"

int main() {
    const char* apartment = std::getenv("ORVIK_COM_TEST_APARTMENT");
    const bool multiThreaded = apartment && std::strcmp(apartment, "mta") == 0;
    if (FAILED(CoInitializeEx(nullptr, multiThreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED))) return 1;

    std::promise<void> lastClientGone;
    const DWORD mainThread = GetCurrentThreadId();
    win::com::setModuleUnlockHandler([&] {
        if (multiThreaded)
            lastClientGone.set_value();
        else
            PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    });

    win::com::ObjectMap objects({win::com::classEntry<testcom::Calc>(CLSID_Calc),
                                 win::com::classEntry<testcom::SharedCalc>(CLSID_SharedCalc)});
    if (FAILED(objects.registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE))) return 2;
    if (multiThreaded) {
        lastClientGone.get_future().wait();
    } else {
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    }
    win::com::setModuleUnlockHandler(nullptr);
    objects.revokeClassObjects();
    CoUninitialize();
    return 0;
}
