// A test's machine root with DataSvc installed, and the service calls the tests make.
#pragma once

#include <gtest/gtest.h>

#include "datasvc_process.h"

namespace datasvc_test {

// A machine root with DataSvc installed and the XML document class registered.
class DataSvcMachine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        installDataSvc(root_.driveC());
    }
    void TearDown() override {
        stopService();
        CoUninitialize();
    }

    fs::path kitFolder() const { return root_.driveC() / "Program Files" / "Orvik Kit"; }
    fs::path program() const { return kitFolder() / "DataSvc.exe"; }
    fs::path dataFolder() const { return kitFolder() / "Data"; }
    std::string log() const { return readFileText(kitFolder() / "Logs" / "DataSvc.log"); }

    int runDataSvc(std::vector<std::string> args) { return Child(program(), std::move(args)).wait(); }

    SC_HANDLE openService(DWORD access) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = manager ? OpenServiceW(manager, u"DataSvc", access) : nullptr;
        if (manager) CloseServiceHandle(manager);
        return service;
    }
    SERVICE_STATUS_PROCESS status(SC_HANDLE service) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                             &needed);
        return status;
    }
    DWORD waitForState(SC_HANDLE service, DWORD state, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        DWORD current = 0;
        while ((current = status(service).dwCurrentState) != state && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return current;
    }
    // Stops a running DataSvc service; a process that does not stop in time is killed.
    void stopService() {
        SC_HANDLE service = openService(SERVICE_ALL_ACCESS);
        if (!service) return;
        SERVICE_STATUS_PROCESS current = status(service);
        if (current.dwCurrentState != SERVICE_STOPPED) {
            SERVICE_STATUS ignored{};
            ControlService(service, SERVICE_CONTROL_STOP, &ignored);
            if (waitForState(service, SERVICE_STOPPED, 10s) != SERVICE_STOPPED && current.dwProcessId)
                kill(static_cast<pid_t>(current.dwProcessId), SIGKILL);
        }
        CloseServiceHandle(service);
    }

    testsupport::ScopedMachineRoot root_;
};

}  // namespace datasvc_test
