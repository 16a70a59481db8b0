// Events written and read back with their message texts, message files read as data, and the log
// manager's late-bound client.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KdEventLog.h"
#include "KdRegKey.h"
#include "KdTestMachine.h"
#include "win/com.h"
#include "win/comobj.h"
#include "win/registry.h"

namespace {

// Runs first: no "Help Web Server" has been seen by this process yet.
TEST(KdEventLog, ReportAddsOneMoreInformationStringEmptyWithoutHelpServer) {
    // The default KdTestMachine has a log manager that answers, as the log manager tests show.
    // KdTestMachine(false) has none, and the LogMgr calls fail with CO_E_CLASSSTRING.
    KdTestMachine machine;
    CKdEventLog log(kKdFlSource);
    ASSERT_EQ(log.GetOpenError(), S_OK);
    // No insert strings are passed, yet the recorded event carries one. Report appends a
    // more-information string, which is empty here because no help server is known yet.
    ASSERT_EQ(log.Report(EVENTLOG_WARNING_TYPE, 0, 104, nullptr, 0, 0, nullptr, nullptr), S_OK);
    const WCHAR* two[] = {u"one", u"two"};
    // Two strings in gives three recorded. The appended string follows the caller's strings, so
    // index 1 is still "two".
    ASSERT_EQ(log.Report(EVENTLOG_ERROR_TYPE, 0, 103, nullptr, 2, 0, two, nullptr), S_OK);
    auto events = machine.events();
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(events[0].strings.size(), 1u);
    EXPECT_EQ(narrow(events[0].strings[0]), "");
    ASSERT_EQ(events[1].strings.size(), 3u);
    EXPECT_EQ(narrow(events[1].strings[1]), "two");
    // The source stored with the event is the name in kKdFlSource, not the name of the log it went
    // to.
    EXPECT_EQ(narrow(events[1].source), "TolvexQuenta_KdFl");
}

TEST(KdEventLog, EventReadBackWithItsMessageText) {
    KdTestMachine machine;
    const WCHAR* strings[] = {u"otherhost", u"OpenSCManager failed 0x80070035"};
    CKdEventLog log(kKdFlSource);
    ASSERT_EQ(log.Report(EVENTLOG_ERROR_TYPE, 0, kEventRemoteCheckFailed, nullptr, 2, 0, strings, nullptr), S_OK);

    // A second object opened on the log name "Application" instead of the source reads back what
    // the writer put there.
    CKdEventLog reader(u"Application");
    CKdEventLogRecord record;
    ASSERT_EQ(reader.Last(record), S_OK);
    EXPECT_EQ(record.eventId, kEventRemoteCheckFailed);
    std::vector<DWORD_PTR> arguments;
    // The message text takes its inserts as DWORD_PTRs pointing at each string, in record order.
    // The CKdString objects in record.strings must outlive every use of arguments.
    for (const CKdString& s : record.strings) arguments.push_back(reinterpret_cast<DWORD_PTR>(s.c_str()));
    CKdMessageFile messages(kKdFlSource);
    // %1 and %2 are filled in order from the record's strings. The expected text keeps its
    // trailing space after the final period.
    EXPECT_EQ(narrow(messages.GetMessageText(record.eventId, arguments)),
              "The registry of otherhost cannot be reached: OpenSCManager failed 0x80070035. ");
    // An id the message file does not hold gives a null BSTR, not an empty one.
    EXPECT_TRUE(messages.GetMessageText(999).GetBSTR() == nullptr);
}

TEST(KdEventLog, ReadingSideWalksRecordsBothWays) {
    KdTestMachine machine(false);
    CKdEventLog log(kKdFlSource);
    CKdEventLogRecord record;
    // A log with no records answers kNoMoreRecords rather than a failure.
    EXPECT_EQ(log.GetCurrent(record), kNoMoreRecords);
    std::vector<BYTE> data(1500, 7);
    // Six records with ids 200 to 205, each carrying the same 1,500 data bytes. The reads below
    // check that the data part comes back at full size.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(log.Report(EVENTLOG_INFORMATION_TYPE, 0, 200 + i, nullptr, 0,
                                                     static_cast<DWORD>(data.size()), nullptr, data.data()), S_OK);
    CKdEventLog reader(u"Application");
    ASSERT_EQ(reader.First(record), S_OK);
    EXPECT_EQ(record.eventId, 200u);
    EXPECT_EQ(record.data.size(), 1500u);
    ASSERT_EQ(reader.Next(record), S_OK);
    EXPECT_EQ(record.eventId, 201u);
    // Last jumps to the newest record (205). Previous then moves back from wherever the last read
    // left the reader, giving 204, not the record before 201.
    ASSERT_EQ(reader.Last(record), S_OK);
    EXPECT_EQ(record.eventId, 205u);
    ASSERT_EQ(reader.Previous(record), S_OK);
    EXPECT_EQ(record.eventId, 204u);
    DWORD count = 0;
    ASSERT_EQ(reader.GetRecordCount(&count), S_OK);
    EXPECT_EQ(count, 6u);

    // Cleared through another handle: the next read says so and reopens; then the log is empty.
    ASSERT_EQ(log.Clear(), S_OK);
    // Sequential reads ignore the offset argument. The reader keeps its position from the Previous
    // call, and the clear through the other handle shows up on its next read.
    EXPECT_EQ(reader.ReadBuffer(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0),
              HRESULT_FROM_WIN32(ERROR_EVENTLOG_FILE_CHANGED));
    EXPECT_EQ(reader.ReadBuffer(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0), kNoMoreRecords);

    // A log on another machine is still constructed. The open failure is kept and read through
    // GetOpenError instead of being thrown.
    CKdEventLog remote(kKdFlSource, u"otherhost");
    EXPECT_EQ(remote.GetOpenError(), HRESULT_FROM_WIN32(ERROR_BAD_NETPATH));
}

TEST(KdMessageFile, LoadsOnlyAbsolutePathsAsData) {
    KdTestMachine machine;
    CKdMessageFile relative(u"ZiVezUzi.dll");
    // A bare file name is not resolved against any directory, so no message file is loaded and the
    // text is null.
    EXPECT_TRUE(relative.GetMessageText(kMessageMoreInformation).GetBSTR() == nullptr)
        << "a file name is never looked for along a search path";
    CKdMessageFile direct(u"C:\\WINDOWS\\system32\\ZiVezUzi.dll");
    // Without an arguments array the %1 insert is left in the text unchanged.
    EXPECT_NE(narrow(direct.GetMessageText(kMessageMoreInformation)).find("For more information, see %1."),
              std::string::npos)
        << "inserts without arguments stay as written";

    // A source whose registered message file path holds an environment variable. The third
    // argument true lets the key be created.
    CKdRegKey source(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\EventLog\\Application\\Expanded", true);
    source.SetString(u"EventMessageFile", CKdString(u"%KDT%\\ZiVezUzi.dll"));
    source.SetString(u"CategoryMessageFile", CKdString(u"%KDT%\\ZiVezUzi.dll"));
    // KDT is set only around construction and removed before GetMessageText. The expected text
    // therefore shows the path was expanded and the file loaded when the object was built.
    setenv("KDT", "C:\\WINDOWS\\system32", 1);
    CKdMessageFile expanded(u"Expanded");
    unsetenv("KDT");
    const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(u"http://help")};
    // With the argument pointing at a string, %1 is replaced. The expected text starts and ends
    // with a space.
    EXPECT_EQ(narrow(expanded.GetMessageText(kMessageMoreInformation, arguments, true)),
              " For more information, see http://help. ");
}

// ---- The log manager ----------------------------------------------------------------------------

TEST(KdLogManager, DiagnosticsAndEventsReachTheLogManager) {
    KdTestMachine machine;
    // The nullptr third string leaves no gap: the diagnostic is written as "a b d".
    ASSERT_EQ(LogMgrWriteSimpleDiagnostic(u"a", u"b", nullptr, u"d"), S_OK);
    const WCHAR* strings[] = {u"x", u"y"};
    struct {
        WORD type;
        const char* method;
    } table[] = {{EVENTLOG_INFORMATION_TYPE, "LogInfoEvent"}, {EVENTLOG_WARNING_TYPE, "LogWarningEvent"},
                 {EVENTLOG_ERROR_TYPE, "LogErrorEvent"}, {EVENTLOG_AUDIT_SUCCESS, "LogErrorEvent"},
                 {EVENTLOG_AUDIT_FAILURE, "LogErrorEvent"}};
    for (const auto& row : table) {
        ASSERT_EQ(LogMgrLogEvent(u"Src", row.type, 3, 77, 2, strings), S_OK) << row.method;
        // Every call appends to the same file, in the form "<method>: <source> category <c> id
        // <id> [strings joined by |]".
        EXPECT_NE(machine.logManagerFile().rfind(std::string(row.method) + ": Src category 3 id 77 [x|y]\n"),
                  std::string::npos)
            << machine.logManagerFile();
    }
    // WriteSimpleDiagnostic is called with -1 for its three numeric arguments.
    EXPECT_NE(machine.logManagerFile().find("WriteSimpleDiagnostic(-1, -1, -1): a b d\n"), std::string::npos);
    EXPECT_TRUE(machine.events().empty()) << "calls the log manager took never reach the event log directly";
}

TEST(KdLogManager, WithoutTheLogManagerEventsGoToTheEventLog) {
    KdTestMachine machine(false);
    // With no log manager the diagnostic fails with CO_E_CLASSSTRING and writes no event. Only the
    // error event below reaches the event log.
    EXPECT_EQ(LogMgrWriteSimpleDiagnostic(u"lost"), CO_E_CLASSSTRING);
    const WCHAR* strings[] = {u"s1"};
    // The event id (12) and the strings go to the event log as an error event, yet the call still
    // returns the log manager's failure.
    EXPECT_EQ(LogMgrLogErrorEvent(u"Src", 12, 1, strings), CO_E_CLASSSTRING);
    auto events = machine.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, 12u);
    EXPECT_EQ(events[0].eventType, EVENTLOG_ERROR_TYPE);
    ASSERT_EQ(events[0].strings.size(), 1u);
    EXPECT_EQ(narrow(events[0].strings[0]), "s1");
}

// A log manager that raises exceptions: records the call's arguments and answers DISP_E_EXCEPTION.
class RaisingLogManager : public IDispatch, public IClassFactory {
public:
    // One object serves as both class factory and created instance. CreateInstance hands back this
    // same object.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IClassFactory)
            *out = static_cast<IClassFactory*>(this);
        else if (iid == IID_IDispatch || iid == IID_IUnknown)
            *out = static_cast<IDispatch*>(this);
        else
            return E_NOINTERFACE;
        return S_OK;
    }
    // Reference counts are not kept: the object lives on the test's stack until the test ends and
    // is revoked there.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown*, REFIID iid, void** out) override { return QueryInterface(iid, out); }
    HRESULT LockServer(BOOL) override { return S_OK; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Only the first name is recorded, and every name maps to DISPID 7.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
        method = names[0];
        *ids = 7;
        return S_OK;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO* info,
                   UINT*) override {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        types.clear();
        // rgvarg holds arguments last to first, so it is walked backwards to record types in call
        // order. With four arguments, rgvarg[3] is the first.
        for (UINT i = 0; i < params->cArgs; ++i) types.push_back(params->rgvarg[params->cArgs - 1 - i].vt);
        // With four arguments, rgvarg[1] is the third in call order. That is the BSTR that carries
        // WriteSimpleDiagnostic's joined text.
        text = params->cArgs > 2 && params->rgvarg[1].vt == VT_BSTR ? params->rgvarg[1].bstrVal : u"";
        // The exception carries whatever scode and wCode the test set beforehand. Invoke always
        // reports DISP_E_EXCEPTION.
        info->scode = scode;
        info->wCode = wCode;
        info->bstrDescription = SysAllocString(u"raised");
        return DISP_E_EXCEPTION;
    }

    std::u16string method, text;
    std::vector<VARTYPE> types;
    SCODE scode = 0;
    WORD wCode = 0;
};

TEST(KdLogManager, ArgumentsInOrderAndRaisedExceptionsNeverSucceed) {
    // This machine has no log manager of its own, so the fake registered below is the one the
    // LogMgr calls reach.
    KdTestMachine machine(false);
    RaisingLogManager fake;
    const CLSID clsid = {0x3C5E8A10, 0x7D21, 0x4F6B, {0xA4, 0x0E, 0x52, 0x19, 0x6C, 0x7B, 0x10, 0x99}};
    DWORD cookie = 0;
    // Creating this CLSID in process now yields the fake until CoRevokeClassObject at the end.
    ASSERT_EQ(CoRegisterClassObject(clsid, static_cast<IClassFactory*>(&fake), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    HKEY key = nullptr;
    // The LogMgr calls below reach the fake through this ProgID's CLSID value, so the text must
    // name the same CLSID as clsid.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"ZiVezUzi.ZiVezUzi.1\\CLSID", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const WCHAR clsidText[] = u"{3C5E8A10-7D21-4F6B-A40E-52196C7B1099}";
    // sizeof covers the terminator, so the stored REG_SZ ends with one.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsidText), sizeof clsidText);
    RegCloseKey(key);

    fake.scode = E_ACCESSDENIED;
    // When the raised exception carries a failing scode, that scode becomes the call's result.
    EXPECT_EQ(LogMgrWriteSimpleDiagnostic(u"Exception caught", u"file", u"123", u"8007000eH"), E_ACCESSDENIED);
    EXPECT_EQ(fake.method, u"WriteSimpleDiagnostic");
    // The four strings travel as one space-joined BSTR between three I4 arguments.
    EXPECT_EQ(fake.types, (std::vector<VARTYPE>{VT_I4, VT_I4, VT_BSTR, VT_I4}));
    EXPECT_EQ(fake.text, u"Exception caught file 123 8007000eH");

    fake.scode = 0;
    fake.wCode = 0;
    const WCHAR* strings[] = {u"a"};
    // With scode and wCode both zero, the call still fails and returns DISP_E_EXCEPTION itself.
    EXPECT_EQ(LogMgrLogEvent(u"Src", EVENTLOG_AUDIT_SUCCESS, 0, 5, 1, strings), DISP_E_EXCEPTION);
    EXPECT_EQ(fake.method, u"LogErrorEvent");
    // An audit type is sent to LogErrorEvent with the strings passed as a BSTR SAFEARRAY.
    EXPECT_EQ(fake.types, (std::vector<VARTYPE>{VT_BSTR, VT_I4, VT_I4, VT_ARRAY | VT_BSTR}));
    fake.wCode = 5;
    // A nonzero wCode alone still makes the call fail.
    EXPECT_TRUE(FAILED(LogMgrLogEvent(u"Src", EVENTLOG_INFORMATION_TYPE, 0, 5, 1, strings)));
    // The two failed LogMgrLogEvent calls each wrote an event, and the failed diagnostic wrote
    // none, making two.
    EXPECT_EQ(machine.events().size(), 2u) << "each failed call wrote its event directly";
    CoRevokeClassObject(cookie);
}

// Its own suite, defined last, so it runs last: the more-information text, once found, is kept for the
// life of the process.
TEST(KdEventLogMoreInformation, HelpServerGivesTheText) {
    KdTestMachine machine;
    // Setting the help server fills the appended string, which is empty in the first test when
    // none is known.
    machine.setHelpWebServer(u"http://help.example");
    CKdEventLog log(kKdFlSource);
    ASSERT_EQ(log.Report(EVENTLOG_ERROR_TYPE, 0, 104, nullptr, 0, 0, nullptr, nullptr), S_OK);
    auto events = machine.events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].strings.size(), 1u);
    // The URL is inserted into the more-information message, with a space on each side.
    EXPECT_EQ(narrow(events[0].strings[0]), " For more information, see http://help.example. ");
}

}  // namespace
