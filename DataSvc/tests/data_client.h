// For the process tests and the benchmark: DataSvc's data classes served by the test host in another
// process.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "DataSvcInterfaces.h"
#include "quenta/standin.h"
#include "testsupport/scoped_machine_root.h"
#include "win/com.h"

extern char** environ;

namespace datasvc_data_test {

// The data host, started and killed by the test.
class DataHost {
public:
    DataHost() {
        char* argv[] = {const_cast<char*>(ORVIK_DATASVC_DATA_HOST), nullptr};
        if (posix_spawn(&pid_, ORVIK_DATASVC_DATA_HOST, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~DataHost() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    DataHost(const DataHost&) = delete;
    DataHost& operator=(const DataHost&) = delete;

private:
    pid_t pid_ = -1;
};

// Polls until check() holds or the limit passes.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// An object of the host (the host is found running; it publishes its classes soon after it starts).
template <class I>
HRESULT create(const CLSID& clsid, I** out) {
    HRESULT hr = E_FAIL;
    eventually([&] {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, win::com::iidOf<I>(), reinterpret_cast<void**>(out));
        return SUCCEEDED(hr);
    });
    return hr;
}

}  // namespace datasvc_data_test
