// The driver host as a kernel-driver service: started and stopped by the service manager, its device used
// from this process, and what the driver left in the pool reported at the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "test_driver.h"
#include "testsupport/scoped_machine_root.h"
#include "win/services.h"

namespace {

using namespace std::chrono_literals;

class DriverService : public ::testing::Test {
protected:
    void SetUp() override {
        auto drivers = root_.driveC() / "WINDOWS" / "system32" / "drivers";
        std::filesystem::create_directories(drivers);
        std::filesystem::copy_file(KTEST_DRIVER, drivers / "ktest.sys");
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr);
        service_ = CreateServiceW(manager_, u"KTest", u"KTest", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"System32\\drivers\\ktest.sys", nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service_, nullptr) << GetLastError();
    }
    void TearDown() override {
        CloseServiceHandle(service_);
        CloseServiceHandle(manager_);
    }

    SERVICE_STATUS waitForState(DWORD state) {
        SERVICE_STATUS status{};
        for (int i = 0; i < 1000; ++i) {
            QueryServiceStatus(service_, &status);
            if (status.dwCurrentState == state) break;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(status.dwCurrentState, state);
        return status;
    }

    void setParameter(const char16_t* name, DWORD value) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KTest\\Parameters", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }

    testsupport::ScopedMachineRoot root_;
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

TEST_F(DriverService, StartServeStopAndQueryWithTheTools) {
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    waitForState(SERVICE_RUNNING);
    std::string query = std::string(SC_TOOL) + " query KTest > " + (root_.path() / "query.txt").string();
    ASSERT_EQ(std::system(query.c_str()), 0);
    std::ifstream output(root_.path() / "query.txt");
    std::string text((std::istreambuf_iterator<char>(output)), {});
    EXPECT_NE(text.find("KERNEL_DRIVER"), std::string::npos) << text;
    EXPECT_NE(text.find("RUNNING"), std::string::npos) << text;

    HANDLE device = CreateFileW(u"\\\\.\\KTest", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    OVERLAPPED ov{};
    char buffer[8];
    EXPECT_FALSE(ReadFile(device, buffer, sizeof buffer, nullptr, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);

    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    status = waitForState(SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << "nothing left in the pool";
    DWORD bytes;
    EXPECT_FALSE(GetOverlappedResult(device, &ov, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED) << "the unload ends the open; its read is cancelled";
    CloseHandle(device);
    EXPECT_EQ(CreateFileA("\\\\.\\KTest", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(DriverService, LeakAtUnloadEndsTheServiceWithTheBlockCount) {
    setParameter(u"LeakBlocks", 3);
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    waitForState(SERVICE_RUNNING);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    status = waitForState(SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(status.dwServiceSpecificExitCode, 3u);
}

TEST_F(DriverService, FailingDriverEntryFailsTheStart) {
    setParameter(u"FailEntry", 1);
    EXPECT_FALSE(StartServiceW(service_, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE)) << "STATUS_UNSUCCESSFUL";
    SERVICE_STATUS status = waitForState(SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_GEN_FAILURE));
}

}  // namespace
