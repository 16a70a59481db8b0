// FlEmsSvc: the event monitoring service's report of one monitored event, made the way the server makes
// it, through ISnmpTrap::SendMonitoredEventTrap on DataSvc's SnmpTrap object.
//
//   FlEmsSvc.exe <type> <source> <category> <id> <date> <user> <computer> <description> <notes>
//
// Prints the call's result; the exit code is 0 for S_OK, 1 for S_FALSE (no agent is listening for
// traps), 2 for a failure and 3 for a wrong command line.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DataSvcInterfaces.h"
#include "win/text.h"

namespace {

constexpr int fieldCount = 9;

bool parseNumber(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

struct Text {
    BSTR value;
    explicit Text(const char* utf8) {
        std::u16string wide = win::toUtf16(utf8);
        value = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    }
    ~Text() { SysFreeString(value); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
};

int report(char** field) {
    long type = 0, id = 0;
    if (!parseNumber(field[0], SHRT_MIN, SHRT_MAX, type) || !parseNumber(field[3], INT32_MIN, INT32_MAX, id)) {
        std::fprintf(stderr, "FlEmsSvc: the type must be a 16-bit and the id a 32-bit number\n");
        return 3;
    }
    ISnmpTrap* trap = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SnmpTrap, nullptr, CLSCTX_LOCAL_SERVER, IID_ISnmpTrap,
                                  reinterpret_cast<void**>(&trap));
    if (SUCCEEDED(hr)) {
        Text source(field[1]), category(field[2]), date(field[4]), user(field[5]), computer(field[6]),
            description(field[7]), notes(field[8]);
        hr = trap->SendMonitoredEventTrap(static_cast<SHORT>(type), source.value, category.value,
                                          static_cast<LONG>(id), date.value, user.value, computer.value,
                                          description.value, notes.value);
        trap->Release();
    }
    std::printf("SendMonitoredEventTrap: hr = [0x%08x]\n", static_cast<unsigned>(hr));
    return hr == S_OK ? 0 : hr == S_FALSE ? 1 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != fieldCount + 1) {
        std::fprintf(stderr,
                     "usage: FlEmsSvc <type> <source> <category> <id> <date> <user> <computer> <description> "
                     "<notes>\n");
        return 3;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    int result = report(argv + 1);
    CoUninitialize();
    return result;
}
