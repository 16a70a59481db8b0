// Registry read throughput: open a key, query a DWORD, close it; in one process, and in four reader
// processes while a fifth process writes to the same key.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "testsupport/scoped_machine_root.h"
#include "win/registry.h"

namespace {

constexpr const char16_t* settingsKey = u"SOFTWARE\\Tolvex Systems, Inc.\\KitSettings";

// Creates the key and seeds PdhWaitTime with 1000, the value readSetting requires.
bool prepareSettings() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, settingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        return false;
    DWORD value = 1000;
    LONG status = RegSetValueExW(key, u"PdhWaitTime", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// One measured unit: open the key, query the DWORD, then close it. It succeeds only if the query
// works and returns 1000.
bool readSetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, settingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD value = 0, size = sizeof value;
    LONG status = RegQueryValueExW(key, u"PdhWaitTime", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && value == 1000;
}

// The writer sets Counter, a different value, so the PdhWaitTime that readers check never changes.
bool writeSetting(DWORD value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, settingsKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return false;
    LONG status = RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// A child process: reads or writes for the given seconds, then prints how many it did.
int runWorker(const std::string& role, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long done = 0;
    while (std::chrono::steady_clock::now() < end) {
        // A failed operation exits with 1 before anything is printed.
        if (!(role == "--reader" ? readSetting() : writeSetting(static_cast<DWORD>(done)))) return 1;
        ++done;
    }
    std::printf("%lu\n", done);
    return 0;
}

void BM_OpenQueryClose(benchmark::State& state) {
    testsupport::ScopedMachineRoot root;
    if (!prepareSettings()) state.SkipWithError("cannot write the registry");
    for (auto _ : state)
        if (!readSetting()) state.SkipWithError("read failed");
    // Counts one item per iteration, so the reported rate is open-query-close sequences per
    // second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenQueryClose);

void BM_FourReadersWhileOneWrites(benchmark::State& state) {
    testsupport::ScopedMachineRoot root;
    if (!prepareSettings()) state.SkipWithError("cannot write the registry");
    constexpr double seconds = 3.0;
    unsigned long reads = 0, writes = 0;
    for (auto _ : state) {
        std::vector<registry_test::Child> children;
        // Child 0 writes and children 1 to 4 read. Each child re-runs this program with the flag
        // main dispatches on and the duration as text.
        for (int i = 0; i < 5; ++i)
            children.push_back(registry_test::startProcess(
                {"/proc/self/exe", i == 0 ? "--writer" : "--reader", std::to_string(seconds)}, true));
        for (size_t i = 0; i < children.size(); ++i) {
            char text[64] = {};
            // A single read of at most 63 bytes takes the count line, and no output counts as 0.
            ssize_t got = ::read(children[i].output, text, sizeof text - 1);
            unsigned long count = got > 0 ? std::strtoul(text, nullptr, 10) : 0;
            (i == 0 ? writes : reads) += count;
            // The 30 s wait covers the 3 s run, and a nonzero exit status skips the benchmark with
            // an error.
            if (registry_test::waitForExit(children[i], std::chrono::seconds(30)) != 0)
                state.SkipWithError("a worker failed");
        }
    }
    // With one iteration the total is 3 s, so 600000 reads give 200000 reads a second, or 50000
    // per reader.
    double total = seconds * static_cast<double>(state.iterations());
    state.counters["reads_per_second"] = static_cast<double>(reads) / total;
    state.counters["reads_per_second_per_reader"] = static_cast<double>(reads) / total / 4;
    state.counters["writes_per_second"] = static_cast<double>(writes) / total;
}
// Runs one iteration because each one spawns processes that run for a fixed 3 s, and times it in
// real time because the work happens in the children.
BENCHMARK(BM_FourReadersWhileOneWrites)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Exactly two arguments with a worker flag make this process a worker, before the benchmark
    // library sees the arguments.
    if (argc == 3 && (std::strcmp(argv[1], "--reader") == 0 || std::strcmp(argv[1], "--writer") == 0))
        return runWorker(argv[1], std::atof(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
