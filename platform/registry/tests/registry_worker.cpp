// A process that works on the registry for the multi-process tests:
//   registry_worker values KEY PREFIX COUNT   creates values PREFIX0..PREFIX<COUNT-1> (DWORD n) and keys likewise
//   registry_worker stream KEY                writes value n (n repeated in 64 KiB) for n = 0, 1, ... and prints
//                                             each n once it is written, until killed
//   registry_worker refused KEY               checks that this process may neither read KEY nor change anything
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "win/registry.h"
#include "win/text.h"

namespace {

std::u16string wide(const std::string& text) { return win::toUtf16(text); }

HKEY create(const char* path) {
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr);
    if (status != ERROR_SUCCESS) std::fprintf(stderr, "create %s: %d\n", path, status);
    return status == ERROR_SUCCESS ? key : nullptr;
}

int createValues(const char* path, const std::string& prefix, int count) {
    HKEY key = create(path);
    if (!key) return 2;
    for (int n = 0; n < count; ++n) {
        std::u16string name = wide(prefix + std::to_string(n));
        DWORD value = static_cast<DWORD>(n);
        if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) != ERROR_SUCCESS)
            return 3;
        HKEY sub = nullptr;
        if (RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr) != ERROR_SUCCESS)
            return 4;
        RegCloseKey(sub);
    }
    RegCloseKey(key);
    return 0;
}

int stream(const char* path) {
    HKEY key = create(path);
    if (!key) return 2;
    for (DWORD n = 0;; ++n) {
        std::vector<DWORD> data(16384, n);
        std::u16string name = wide("v" + std::to_string(n));
        if (RegSetValueExW(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<BYTE*>(data.data()),
                           static_cast<DWORD>(data.size() * 4)) != ERROR_SUCCESS)
            return 3;
        std::printf("%u\n", n);
        std::fflush(stdout);
    }
}

int refused(const char* path) {
    int failures = 0;
    auto expect = [&](const char* what, LONG actual, LONG wanted) {
        if (actual == wanted) return;
        std::fprintf(stderr, "%s: %d, expected %d\n", what, actual, wanted);
        ++failures;
    };
    HKEY key = nullptr;
    expect("open for reading", RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, KEY_READ, &key),
           ERROR_ACCESS_DENIED);
    DWORD value = 42;
    HKEY other = nullptr;
    expect("open for writing", RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, KEY_WRITE, &other),
           ERROR_ACCESS_DENIED);
    expect("create", RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, KEY_READ, nullptr, &other,
                                     nullptr),
           ERROR_ACCESS_DENIED);
    expect("set value", RegSetValueExW(HKEY_LOCAL_MACHINE, u"Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
           ERROR_ACCESS_DENIED);
    expect("delete value", RegDeleteValueW(HKEY_LOCAL_MACHINE, u"Value"), ERROR_ACCESS_DENIED);
    expect("delete key", RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(path).c_str()), ERROR_ACCESS_DENIED);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "values" && argc == 5) return createValues(argv[2], argv[3], std::atoi(argv[4]));
    if (command == "stream" && argc == 3) return stream(argv[2]);
    if (command == "refused" && argc == 3) return refused(argv[2]);
    std::fprintf(stderr, "usage: registry_worker values|stream|refused ...\n");
    return 64;
}
