// Round trip of a call with a BSTR argument and result between two processes, beside a bare Unix-socket
// round trip of the same bytes; and enumerating 1000 objects reading 12 properties of each.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_interfaces.h"
#include "testsupport/scoped_machine_root.h"
#include "win/text.h"

namespace {

const std::u16string payload(32, u'x');  // a 32-character string

// A machine root with the test server registered, and one Calc of a running server.
struct Server {
    testsupport::ScopedMachineRoot root;
    ICalc* calc = nullptr;
    LONG pid = 0;

    explicit Server(const char* apartment) {
        setenv("ORVIK_COM_TEST_APARTMENT", apartment, 1);
        win::com::Registrar registrar;
        registrar.addReplacement(u"SERVER", win::toUtf16(ORVIK_COM_TEST_SERVER));
        registrar.registerScript(uR"(HKCR { NoRemove CLSID {
            ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A012220} = s 'Calc' { LocalServer32 = s 'Z:%SERVER%' } } })");
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc,
                                    reinterpret_cast<void**>(&calc))))
            std::abort();
        calc->get_ProcessId(&pid);
    }
    ~Server() {
        calc->Release();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

void BM_ComBstrRoundTrip(benchmark::State& state, const char* apartment) {
    Server server(apartment);
    BSTR text = SysAllocStringLen(payload.data(), static_cast<UINT>(payload.size()));
    for (auto _ : state) {
        BSTR copy = nullptr;
        if (FAILED(server.calc->Echo(text, &copy))) state.SkipWithError("call failed");
        SysFreeString(copy);
    }
    SysFreeString(text);
}
BENCHMARK_CAPTURE(BM_ComBstrRoundTrip, mta, "mta")->UseRealTime();
BENCHMARK_CAPTURE(BM_ComBstrRoundTrip, sta, "sta")->UseRealTime();

// The same bytes a call carries, echoed by a process over a Unix stream socket.
void BM_BareSocketRoundTrip(benchmark::State& state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    const size_t size = 4 + 1 + 8 + 16 + 4 + 4 + 2 + 4 + 2 + 4 + payload.size() * 2 + 4;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::vector<char> buffer(size);
        for (;;) {
            size_t got = 0;
            while (got < size) {
                ssize_t n = read(fds[1], buffer.data() + got, size - got);
                if (n <= 0) _exit(0);
                got += static_cast<size_t>(n);
            }
            if (write(fds[1], buffer.data(), size) != static_cast<ssize_t>(size)) _exit(0);
        }
    }
    close(fds[1]);
    std::vector<char> buffer(size, 'x');
    for (auto _ : state) {
        if (write(fds[0], buffer.data(), size) != static_cast<ssize_t>(size)) state.SkipWithError("write");
        size_t got = 0;
        while (got < size) {
            ssize_t n = read(fds[0], buffer.data() + got, size - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    close(fds[0]);
    waitpid(child, nullptr, 0);
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime();

void BM_Enumerate1000Objects12Properties(benchmark::State& state, const char* apartment) {
    Server server(apartment);
    for (auto _ : state) {
        IEnumItems* items = nullptr;
        if (FAILED(server.calc->Items(1000, &items))) state.SkipWithError("Items failed");
        IItem* item = nullptr;
        ULONG fetched = 0;
        while (items->Next(1, &item, &fetched) == S_OK && fetched == 1) {
            for (LONG p = 0; p < 12; ++p) {
                LONG value = 0;
                item->get_Property(p, &value);
            }
            item->Release();
        }
        items->Release();
    }
}
BENCHMARK_CAPTURE(BM_Enumerate1000Objects12Properties, mta, "mta")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Enumerate1000Objects12Properties, sta, "sta")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
