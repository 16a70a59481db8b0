// Service entries: create, open, configuration, deletion, names and access rights.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service_fixture.h"

namespace {

using Management = ServiceFixture;

TEST_F(Management, CreateWritesTheEntryAndQueryConfigReadsIt) {
    // The dependency literal ends with "\0" and its own terminator, which together form the
    // double-null end of the multi-string.
    SC_HANDLE service = CreateServiceW(manager_, u"DataSvc", u"Data Service", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       u"C:\\Orvik Kit\\DataSvc.exe", nullptr, nullptr, u"RPCSS\0EventLog\0",
                                       nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    // An unquoted path with a blank is kept quoted.
    EXPECT_EQ(registryString(u"DataSvc", u"ImagePath", REG_EXPAND_SZ), std::u16string(u"\"C:\\Orvik Kit\\DataSvc.exe\"") + u'\0');
    // The lower case key name reads the same entry. The length of 16 is 6 for "RPCSS\0", 9 for
    // "EventLog\0" and 1 for the final terminator.
    EXPECT_EQ(registryString(u"datasvc", u"DependOnService", REG_MULTI_SZ), std::u16string(u"RPCSS\0EventLog\0\0", 16));
    // With no account given, the entry is written as LocalSystem. The 12 is 11 characters plus the
    // terminator.
    EXPECT_EQ(registryString(u"DataSvc", u"ObjectName", REG_SZ), std::u16string(u"LocalSystem\0", 12));

    DWORD needed = 0;
    // The size probe must fail with a null buffer, and again with a buffer one byte short of the
    // reported size. Only the exact size succeeds.
    EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_FALSE(QueryServiceConfigW(service, config, needed - 1, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(QueryServiceConfigW(service, config, needed, &needed)) << GetLastError();
    EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
    EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"\"C:\\Orvik Kit\\DataSvc.exe\"");
    // The length is given explicitly so that the comparison runs past the embedded terminators.
    EXPECT_EQ(std::u16string(config->lpDependencies, 16), std::u16string(u"RPCSS\0EventLog\0\0", 16));
    EXPECT_EQ(std::u16string(config->lpServiceStartName), u"LocalSystem");
    EXPECT_EQ(std::u16string(config->lpDisplayName), u"Data Service");

    needed = 0;
    // The narrow structure needs its own size, so it is probed again; only needed is wanted from
    // this call.
    QueryServiceConfigA(service, nullptr, 0, &needed);
    std::vector<BYTE> narrow(needed);
    auto* configA = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(narrow.data());
    ASSERT_TRUE(QueryServiceConfigA(service, configA, needed, &needed)) << GetLastError();
    EXPECT_STREQ(configA->lpBinaryPathName, "\"C:\\Orvik Kit\\DataSvc.exe\"");
    CloseServiceHandle(service);
}

TEST_F(Management, NarrowCallsMatchTheWideOnes) {
    // A second manager handle, opened through the narrow call, so that every call in this test
    // uses the narrow variants.
    SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", GENERIC_ALL);
    ASSERT_NE(manager, nullptr) << GetLastError();
    std::string path = win::toUtf8(commandLine(u""));
    SC_HANDLE service = CreateServiceA(manager, "Narrow", "Narrow Service", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       path.c_str(), nullptr, nullptr, "RPCSS\0", nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    // The entry is made directly through CreateServiceA rather than create, so its name is added
    // to the fixture's created_ list by hand.
    created_.push_back(u"Narrow");
    // The narrow dependency list is stored as a wide multi-string: 6 characters for "RPCSS\0" plus
    // 1 for the final terminator.
    EXPECT_EQ(registryString(u"Narrow", u"DependOnService", REG_MULTI_SZ), std::u16string(u"RPCSS\0\0", 7));
    CloseServiceHandle(service);

    // The lower case name opens the entry. A handle with only start and query rights is enough to
    // start the service.
    service = OpenServiceA(manager, "narrow", 0x14);  // start and query, as the wizard opens it
    ASSERT_NE(service, nullptr) << GetLastError();
    LPCSTR arguments[] = {"one"};
    ASSERT_TRUE(StartServiceA(service, 1, arguments)) << GetLastError();
    EXPECT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST_F(Management, BinaryPathsKeepTheirFormUnlessAnUnquotedBlankWouldMislead) {
    struct Case {
        const char16_t* given;
        const char16_t* kept;
    } cases[] = {
        {u"C:\\Kit\\DataSvc.exe", u"C:\\Kit\\DataSvc.exe"},
        {u"\"C:\\Orvik Kit\\DataSvc.exe\" -service", u"\"C:\\Orvik Kit\\DataSvc.exe\" -service"},
        {u"C:\\Orvik Kit\\snmp.exe -k net", u"\"C:\\Orvik Kit\\snmp.exe\" -k net"},
        {u"C:\\WINDOWS\\system32\\snmp.exe -k", u"C:\\WINDOWS\\system32\\snmp.exe -k"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Names run Path0, Path1 and so on from the case index, one digit per case.
        std::u16string name = u"Path" + std::u16string(1, static_cast<char16_t>(u'0' + index++));
        SC_HANDLE service = CreateServiceW(manager_, name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           c.given, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        EXPECT_EQ(registryString(name.c_str(), u"ImagePath", REG_EXPAND_SZ), std::u16string(c.kept) + u'\0');
        CloseServiceHandle(service);
    }
}

TEST_F(Management, NamesAndOpenErrors) {
    SC_HANDLE service = create(u"SNMP", u"", {}, u"SNMP Service");
    ASSERT_NE(service, nullptr) << GetLastError();
    // Service names are unique regardless of case, so "snmp" collides with "SNMP".
    EXPECT_EQ(create(u"snmp"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    // Display names are unique regardless of case as well, but the clash is reported with a
    // different error.
    EXPECT_EQ(create(u"Other", u"", {}, u"snmp service"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DUPLICATE_SERVICE_NAME);
    // The name of a built-in service counts as taken.
    EXPECT_EQ(create(u"RPCSS"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    EXPECT_EQ(create(u"Bad\\Name"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

    SC_HANDLE again = OpenServiceW(manager_, u"sNmP", SERVICE_QUERY_STATUS);
    EXPECT_NE(again, nullptr) << GetLastError();
    CloseServiceHandle(again);
    EXPECT_EQ(OpenServiceW(manager_, u"Missing", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(OpenServiceA(manager_, "Missing", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // Only the local machine is served; a remote machine name fails as if the server could not be
    // reached.
    EXPECT_EQ(OpenSCManagerW(u"\\\\elsewhere", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);

    WCHAR name[64];
    DWORD chars = 64;
    // Display names are looked up regardless of case and resolve to the key name.
    ASSERT_TRUE(GetServiceKeyNameW(manager_, u"snmp SERVICE", name, &chars)) << GetLastError();
    EXPECT_EQ(std::u16string(name), u"SNMP");
    // A buffer of 2 characters is too small. The failed call sets chars to 12, the length of "SNMP
    // Service" without its terminator.
    chars = 2;
    EXPECT_FALSE(GetServiceDisplayNameW(manager_, u"snmp", name, &chars));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(chars, 12u);

    // The system's own services always run and take no control.
    SC_HANDLE rpcss = OpenServiceW(manager_, u"rpcss", SERVICE_ALL_ACCESS);
    ASSERT_NE(rpcss, nullptr) << GetLastError();
    EXPECT_EQ(query(rpcss).dwCurrentState, SERVICE_RUNNING);
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(rpcss, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    EXPECT_FALSE(StartServiceW(rpcss, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    CloseServiceHandle(rpcss);
    CloseServiceHandle(service);
}

// Deletion only marks the entry. It stays while the service runs or any handle is open, and it
// goes once both have ended.
TEST_F(Management, DeletedServiceGoesWithItsLastHandleOnceStopped) {
    SC_HANDLE service = create(u"Doomed");
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    SC_HANDLE second = OpenServiceW(manager_, u"Doomed", SERVICE_ALL_ACCESS);
    ASSERT_NE(second, nullptr);

    ASSERT_TRUE(DeleteService(service)) << GetLastError();
    // Once an entry is marked, a second delete or a new entry with the same name is refused until
    // the entry is gone.
    EXPECT_FALSE(DeleteService(second));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(create(u"Doomed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);

    // Still there while it runs and while handles are open.
    CloseServiceHandle(service);
    EXPECT_EQ(query(second).dwCurrentState, SERVICE_RUNNING);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(second, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_EQ(waitForState(second, SERVICE_STOPPED), SERVICE_STOPPED);
    // A marked service can no longer be started, even though it is stopped and its entry still
    // exists.
    EXPECT_FALSE(StartServiceW(second, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_NE(registryString(u"Doomed", u"ImagePath", REG_EXPAND_SZ), u"<no key>");

    CloseServiceHandle(second);
    EXPECT_EQ(registryString(u"Doomed", u"ImagePath", REG_EXPAND_SZ), u"<no key>");
    EXPECT_EQ(OpenServiceW(manager_, u"Doomed", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    SC_HANDLE reborn = create(u"Doomed");
    EXPECT_NE(reborn, nullptr) << GetLastError();
    CloseServiceHandle(reborn);
}

TEST_F(Management, HandlesCarryOnlyTheRightsAskedFor) {
    SC_HANDLE service = create(u"Narrow");
    ASSERT_NE(service, nullptr);
    // A handle opened with only the query status right is refused every other operation below.
    SC_HANDLE reader = OpenServiceW(manager_, u"Narrow", SERVICE_QUERY_STATUS);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(StartServiceW(reader, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteService(reader));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceConfigW(reader, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ChangeServiceConfigW(reader, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, u"C:\\y.exe",
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A manager handle with only the connect right cannot create services.
    SC_HANDLE connectOnly = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_EQ(CreateServiceW(connectOnly, u"Nope", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\x.exe", nullptr, nullptr, nullptr,
                             nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SERVICE_STATUS status{};
    EXPECT_FALSE(QueryServiceStatus(connectOnly, &status));  // a manager handle is no service handle
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A value that was never returned as a handle is refused, not closed.
    EXPECT_FALSE(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(0x7)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    for (SC_HANDLE handle : {connectOnly, reader, service}) CloseServiceHandle(handle);
}

TEST_F(Management, OnlyRootMayChangeOrControlServices) {
    // Only root can switch the child to another user for the check.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a check as another user";
    SC_HANDLE service = create(u"Guarded");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    ::chmod(root_.path().c_str(), 0755);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 126 marks a failed change of identity, which keeps it apart from a failed exec
        // (127) and from the worker's own results.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        ::execl(SERVICE_WORKER, SERVICE_WORKER, "access", "Guarded", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::optional<int> status = waitForChild(child);
    ASSERT_TRUE(status) << "the worker did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    // A zero exit means every check the worker made as the other user held.
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "see the worker's output for the check that failed";
    // The service is still running, so nothing the unprivileged worker tried stopped it.
    EXPECT_EQ(query(service).dwCurrentState, SERVICE_RUNNING);
    CloseServiceHandle(service);
}

}  // namespace
