// Trap events through DataSvc from another process: SendMonitoredEventTrap (file written, queued, event
// set), and GetTrap plus DeleteTrapFile draining them. DataSvc runs as its service in a private machine
// root.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "datasvc_process.h"
#include "win/sync.h"

namespace {

using namespace datasvc_test;

constexpr int events = 2000;

struct Bstr {
    BSTR value;
    explicit Bstr(const char16_t* text) : value(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(value); }
};

class RunningDataSvc {
public:
    RunningDataSvc() {
        fs::path kit = installDataSvc(root_.driveC());
        if (Child(kit / "DataSvc.exe", {"-Service"}).wait() != 0) return;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        trapEvent_ = CreateEventW(nullptr, FALSE, FALSE, u"_QuentaSNMPTrapEvent");
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        service_ = OpenServiceW(manager, u"DataSvc", SERVICE_ALL_ACCESS);
        CloseServiceHandle(manager);
        // Creating the object starts the service.
        CoCreateInstance(CLSID_SnmpTrap, nullptr, CLSCTX_ALL, IID_ISnmpTrap, reinterpret_cast<void**>(&trap_));
    }
    ~RunningDataSvc() {
        if (trap_) trap_->Release();
        SERVICE_STATUS status{};
        ControlService(service_, SERVICE_CONTROL_STOP, &status);
        for (int i = 0; i < 500 && QueryServiceStatus(service_, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
            std::this_thread::sleep_for(10ms);
        CloseServiceHandle(service_);
        CloseHandle(trapEvent_);
        CoUninitialize();
    }
    ISnmpTrap* trap() const { return trap_; }

    HRESULT send() {
        Bstr source(u"Quenta"), category(u"System"), date(u"2026-12-12 10:11:12"), user(u"admin"), computer(u"box"),
            description(u"Port 12 is out of service"), notes(u"");
        return trap_->SendMonitoredEventTrap(3, source.value, category.value, 4711, date.value, user.value,
                                             computer.value, description.value, notes.value);
    }
    // S_OK when a trap was taken and deleted, S_FALSE when none was queued.
    HRESULT drainOne() {
        BSTR path = nullptr;
        HRESULT hr = trap_->GetTrap(&path);
        if (SUCCEEDED(hr)) hr = path ? trap_->DeleteTrapFile(path) : S_FALSE;
        SysFreeString(path);
        return hr;
    }

private:
    testsupport::ScopedMachineRoot root_;
    HANDLE trapEvent_ = nullptr;
    SC_HANDLE service_ = nullptr;
    ISnmpTrap* trap_ = nullptr;
};

RunningDataSvc* dataSvc = nullptr;

void BM_SendMonitoredEventTrap(benchmark::State& state) {
    if (!dataSvc->trap()) return state.SkipWithError("DataSvc is not running");
    for (auto _ : state)
        if (dataSvc->send() != S_OK) return state.SkipWithError("SendMonitoredEventTrap failed");
    state.SetItemsProcessed(state.iterations());
    while (dataSvc->drainOne() == S_OK) {
    }
}
BENCHMARK(BM_SendMonitoredEventTrap)->Iterations(events)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetTrapAndDeleteTrapFile(benchmark::State& state) {
    if (!dataSvc->trap()) return state.SkipWithError("DataSvc is not running");
    for (int i = 0; i < events; ++i) dataSvc->send();
    for (auto _ : state)
        if (dataSvc->drainOne() != S_OK) return state.SkipWithError("GetTrap or DeleteTrapFile failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetTrapAndDeleteTrapFile)->Iterations(events)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("ORVIK_BUILD_DIR", ORVIK_BUILD_DIR, 0);
    benchmark::Initialize(&argc, argv);
    RunningDataSvc running;
    dataSvc = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
