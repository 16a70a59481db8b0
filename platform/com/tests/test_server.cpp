// A local server for the tests: serves Calc and the SharedCalc singleton from an STA (the default) or,
// with ORVIK_COM_TEST_APARTMENT=mta, from the MTA; ends when its last client lets go. With "-Service"
// it runs as the service "ComTestSvc" (STA) until the service is stopped; with "-Remote" it serves Calc as
// the Remote class instead; with "-Exit" it ends at once, registering nothing.
// While the machine root holds the file "kill-on-create" with a count, a request to create a Calc takes one
// from it and kills its server (SIGKILL) before it answers.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <vector>

#include "test_objects.h"
#include "win/files.h"
#include "win/services.h"
#include "win/sync.h"

namespace {

class MortalCalc : public testcom::Calc {
public:
    class Factory : public win::com::ClassFactory<MortalCalc> {
    public:
        HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
            const auto counter = win::machineRoot() / "kill-on-create";
            int kills = 0;
            if (std::ifstream{counter} >> kills; kills > 0) {
                std::ofstream{counter} << kills - 1;
                ::raise(SIGKILL);
            }
            return ClassFactory::CreateInstance(outer, iid, out);
        }
    };
};

int serve(bool multiThreaded, bool quitWhenUnused, bool remote = false) {
    if (FAILED(CoInitializeEx(nullptr, multiThreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED))) return 1;
    std::promise<void> lastClientGone;
    const DWORD thread = GetCurrentThreadId();
    if (quitWhenUnused)
        win::com::setModuleUnlockHandler([&] {
            if (multiThreaded)
                lastClientGone.set_value();
            else
                PostThreadMessageW(thread, WM_QUIT, 0, 0);
        });
    win::com::ObjectMap objects(remote ? std::vector<win::com::ClassEntry>{win::com::classEntry<testcom::Calc>(CLSID_Remote)}
                                       : std::vector<win::com::ClassEntry>{
                                             win::com::classEntry<MortalCalc>(CLSID_Calc),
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

SERVICE_STATUS_HANDLE serviceHandle = nullptr;
DWORD serviceThread = 0;

void report(DWORD state) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, NO_ERROR, 0, 0, 0};
    SetServiceStatus(serviceHandle, &status);
}

void serviceMain(DWORD, LPWSTR*) {
    serviceThread = GetCurrentThreadId();
    MSG peek;
    PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before STOP can arrive
    serviceHandle = RegisterServiceCtrlHandlerW(u"ComTestSvc", [](DWORD control) {
        if (control == SERVICE_CONTROL_STOP) {
            report(SERVICE_STOP_PENDING);
            PostThreadMessageW(serviceThread, WM_QUIT, 0, 0);
        }
    });
    report(SERVICE_RUNNING);
    serve(false, false);
    report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-Exit") == 0) return 4;
        if (std::strcmp(argv[i], "-Remote") == 0) return serve(false, true, true);
        if (std::strcmp(argv[i], "-Service") == 0) {
            SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"ComTestSvc"), serviceMain}, {nullptr, nullptr}};
            return StartServiceCtrlDispatcherW(table) ? 0 : 3;
        }
    }
    const char* apartment = std::getenv("ORVIK_COM_TEST_APARTMENT");
    return serve(apartment && std::strcmp(apartment, "mta") == 0, true);
}
