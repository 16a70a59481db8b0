// A machine root with a short connect time-out, a manager handle, and test services made from the
// test service program; every service process a test started is ended afterwards.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/services.h"
#include "win/text.h"

// A child's wait status once it has ended; nullopt, with the child killed and reaped, when it runs past
// the limit.
inline std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A string value of a service's entry with its terminators: "<no key>" without the entry, "<no value>" without
// the value or when it has another type.
inline std::u16string registryString(const char16_t* service, const char16_t* value, DWORD expectedType) {
    std::u16string path = std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + service;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
    char16_t data[512] = {};
    DWORD type = 0, size = sizeof data - 2 * sizeof(char16_t);
    LONG result = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != expectedType) return u"<no value>";
    return std::u16string(data, size / sizeof(char16_t));
}

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setConnectTimeout(3000);
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << GetLastError();
    }

    void TearDown() override {
        for (const auto& name : created_) {
            SC_HANDLE service = OpenServiceW(manager_, name.c_str(), SERVICE_QUERY_STATUS);
            SERVICE_STATUS_PROCESS status{};
            DWORD needed = 0;
            if (service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                                sizeof status, &needed) &&
                status.dwProcessId)
                ::kill(-static_cast<pid_t>(status.dwProcessId), SIGKILL);
            if (service) CloseServiceHandle(service);
        }
        CloseServiceHandle(manager_);
    }

    static void setConnectTimeout(DWORD ms) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"ServicesPipeTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
        RegCloseKey(key);
    }

    // The quoted Windows path of the test service program, then the options.
    static std::u16string commandLine(std::u16string_view options) {
        std::u16string line = u"\"" + win::windowsPath(TEST_SERVICE) + u"\"";
        if (!options.empty()) line += u" " + std::u16string(options);
        return line;
    }

    // Dependencies as a double-terminated list.
    SC_HANDLE create(const std::u16string& name, std::u16string_view options = u"",
                     const std::vector<std::u16string>& dependencies = {}, const char16_t* displayName = nullptr,
                     DWORD type = SERVICE_WIN32_OWN_PROCESS, DWORD startType = SERVICE_DEMAND_START) {
        std::u16string list;
        for (const auto& dependency : dependencies) list += dependency + u'\0';
        list += u'\0';
        SC_HANDLE service =
            CreateServiceW(manager_, name.c_str(), displayName, SERVICE_ALL_ACCESS, type, startType,
                           SERVICE_ERROR_NORMAL, commandLine(options).c_str(), nullptr, nullptr, list.c_str(),
                           nullptr, nullptr);
        if (service) created_.push_back(name);
        return service;
    }

    static SERVICE_STATUS_PROCESS query(SC_HANDLE service) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                         sizeof status, &needed))
            << GetLastError();
        return status;
    }

    // Polls until the service is in the state; returns the last state read.
    static DWORD waitForState(SC_HANDLE service, DWORD state, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        DWORD current = 0;
        while ((current = query(service).dwCurrentState) != state && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return current;
    }

    testsupport::ScopedMachineRoot root_;
    SC_HANDLE manager_ = nullptr;
    std::vector<std::u16string> created_;
};
