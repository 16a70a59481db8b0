// A client process for the tests. Modes:
//   hold N     takes N items of a new Calc, prints "ready" and waits to be killed
//   shared     increments the SharedCalc singleton, prints "<server pid> <value>"
//   pause MS   prints "ready" once it has the SharedCalc, waits for a line on stdin, then calls
//              Pause(MS) and prints how many calls overlapped it
//   nobody     as root: becomes nobody, then prints the HRESULT of creating a Calc
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_interfaces.h"

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const char* mode = argv[1];
    if (std::strcmp(mode, "nobody") == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 65;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const CLSID& clsid = std::strcmp(mode, "hold") == 0 || std::strcmp(mode, "nobody") == 0 ? CLSID_Calc
                                                                                              : CLSID_SharedCalc;
    ICalc* calc = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc, reinterpret_cast<void**>(&calc));
    if (std::strcmp(mode, "nobody") == 0) {
        std::printf("%08X\n", static_cast<unsigned>(hr));
        return 0;
    }
    if (FAILED(hr)) return 66;
    if (std::strcmp(mode, "hold") == 0 && argc > 2) {
        IEnumItems* items = nullptr;
        if (FAILED(calc->Items(std::atoi(argv[2]), &items))) return 67;
        std::vector<IItem*> held(static_cast<size_t>(std::atoi(argv[2])));
        ULONG fetched = 0;
        items->Next(static_cast<ULONG>(held.size()), held.data(), &fetched);
        std::printf("ready %lu\n", static_cast<unsigned long>(fetched));
        std::fflush(stdout);
        for (;;) pause();
    }
    if (std::strcmp(mode, "shared") == 0) {
        LONG pid = 0, value = 0;
        calc->get_ProcessId(&pid);
        calc->Increment(&value);
        std::printf("%ld %ld\n", static_cast<long>(pid), static_cast<long>(value));
    }
    if (std::strcmp(mode, "pause") == 0 && argc > 2) {
        std::printf("ready\n");
        std::fflush(stdout);
        char go[8];
        if (!std::fgets(go, sizeof go, stdin)) return 68;
        LONG overlapping = -1;
        hr = calc->Pause(std::atoi(argv[2]), &overlapping);
        std::printf("%ld\n", SUCCEEDED(hr) ? static_cast<long>(overlapping) : -1L);
    }
    calc->Release();
    CoUninitialize();
    return 0;
}
