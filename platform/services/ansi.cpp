// The narrow (UTF-8) forms of the manager calls.
#include <optional>
#include <string>
#include <vector>

#include "win/services.h"
#include "win/text.h"

using win::WideCopy;

namespace {

// A double-terminated list of names.
std::optional<std::u16string> wideMultiString(LPCSTR list) {
    // A null list stays null for CreateServiceW.
    if (!list) return std::nullopt;
    std::u16string wide;
    // Each item ends at its NUL, and the loop stops at the empty item. So "a\0b\0\0" becomes
    // u"a\0b\0\0", with each item converted and terminated and a final terminator added.
    for (const char* item = list; *item; item += std::string_view(item).size() + 1) {
        wide += win::toUtf16(item);
        wide.push_back(u'\0');
    }
    wide.push_back(u'\0');
    return wide;
}

}  // namespace

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess) {
    // The WideCopy temporaries last until the end of this full expression, so their pointers stay
    // valid during the wide call.
    return OpenSCManagerW(WideCopy(machineName).get(), WideCopy(databaseName).get(), desiredAccess);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess) {
    return OpenServiceW(manager, WideCopy(serviceName).get(), desiredAccess);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPathName,
                         LPCSTR loadOrderGroup, LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                         LPCSTR password) {
    auto wideDependencies = wideMultiString(dependencies);
    return CreateServiceW(manager, WideCopy(serviceName).get(), WideCopy(displayName).get(), desiredAccess,
                          serviceType, startType, errorControl, WideCopy(binaryPathName).get(),
                          WideCopy(loadOrderGroup).get(), tagId, wideDependencies ? wideDependencies->c_str() : nullptr,
                          WideCopy(serviceStartName).get(), WideCopy(password).get());
}

BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
    std::vector<std::u16string> arguments;
    std::vector<LPCWSTR> pointers;
    // All strings are built before any pointer is taken, so growing the vector cannot move text
    // already pointed to. Index i in both vectors matches argv[i].
    for (DWORD i = 0; argv && i < argc; ++i) arguments.push_back(win::toUtf16(win::view(argv[i])));
    for (DWORD i = 0; argv && i < argc; ++i) pointers.push_back(argv[i] ? arguments[i].c_str() : nullptr);
    // A null argv is passed on as a null array.
    return StartServiceW(service, argc, argv ? pointers.data() : nullptr);
}
