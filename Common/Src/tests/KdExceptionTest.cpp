// Reports of caught failures: exception texts, code addresses through a given engine, and event 100 with a
// stack walk of this program, with and without the thread's recorded exception.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "KdException.h"
#include "KdSymbolEngine.h"
#include "KdTestMachine.h"
#include "win/com.h"
#include "win/resources.h"

namespace {

std::string textOf(const CKdString& s) { return narrow(s); }

// Converts through void* so any function pointer can fill the engine's FARPROC entry table.
template <class F>
FARPROC entryPoint(F function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

// Matches may overlap because each search restarts one character after the last hit. "aaa"
// contains "aa" twice.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The first test of this program to load the library, so the file it came from is still there.
TEST(KdSymbolEngine, BindsTheSystemLibraryAndReadsItsVersion) {
    KdTestMachine machine(false);
    CKdSymbolEngine engine;
    ASSERT_TRUE(engine.IsLoaded());
    EXPECT_TRUE(engine.HasLineSupport());
    DWORD high = 0, low = 0;
    ASSERT_TRUE(engine.GetImagehlpVersion(&high, &low));
    EXPECT_EQ(high, 0x00060001u);
    EXPECT_EQ(low, 0x00000001u);
    // On failure the outputs are reset: high, which holds the version from the call above, reads 0
    // again.
    EXPECT_FALSE(engine.GetPdbVersion(&high, &low)) << "no program database library here";
    EXPECT_EQ(high, 0u);
}

TEST(FormatExceptionText, CppExceptionParametersContextAndFrames) {
    DWORD thrown = 0x12345678;
    EXCEPTION_RECORD record{};
    record.ExceptionCode = kCppExceptionCode;
    record.NumberParameters = 3;
    // Parameter 1 of a C++ exception points at the thrown value. The formatter reads through it to
    // print "-> 0x12345678".
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(&thrown);
    CONTEXT context{};
    // An address inside this program, so the RIP line can name this program's module.
    context.Rip = reinterpret_cast<DWORD64>(&FormatExceptionText);
    STACKFRAME frames[2]{};
    frames[0].AddrPC.Offset = reinterpret_cast<DWORD64>(&FormatExceptionText);
    frames[1].AddrPC.Offset = 0x10;  // in no module
    CKdString text;
    // The true flag adds the dump-file line, and the false call below leaves it out.
    FormatExceptionText(&record, &context, frames, 2, true, text);
    std::string out = textOf(text);
    EXPECT_EQ(out.rfind("C++ User Exception thrown (see params for info)\r\n", 0), 0u);
    EXPECT_NE(out.find("-> 0x12345678\r\n"), std::string::npos);
    EXPECT_NE(out.find("RIP: (Module:Offset) kdcommon_report_tests:0x"), std::string::npos) << out;
    EXPECT_NE(out.find("Process Name: kdcommon_report_tests\r\n"), std::string::npos);
    EXPECT_NE(out.find("A dump file was created. \r\n"), std::string::npos);
    size_t table = out.find("Args\r\n");
    ASSERT_NE(table, std::string::npos);
    // From "Args\r\n" on there are three line ends: the header's own and one for each of the two
    // frames, including the frame outside any module.
    EXPECT_EQ(count(out.substr(table), "\r\n"), 3u) << "every frame line ends, in a module or not";

    record.ExceptionCode = 0xC0000005;
    record.NumberParameters = 20;
    FormatExceptionText(&record, nullptr, nullptr, 0, false, text);
    out = textOf(text);
    EXPECT_EQ(out.rfind("Exception Caught      :  0xc0000005\r\n", 0), 0u);
    // Twenty parameters are claimed, but only 15 are listed, the size of EXCEPTION_RECORD's
    // parameter array.
    EXPECT_EQ(count(out, "    Param["), 15u);
    EXPECT_EQ(out.find("dump"), std::string::npos);
}

// Entry points of a pretend library: one symbol, lines only at exact starts.
BOOL fakeModuleInfo(HANDLE, DWORD64, PIMAGEHLP_MODULE) { return FALSE; }
// Every address resolves to "name", with the displacement counted from 0x1000. For example, 0x100C
// gives 12.
BOOL fakeSymbol(HANDLE, DWORD64 address, DWORD64* displacement, PIMAGEHLP_SYMBOL symbol) {
    strcpy(symbol->Name, "name");
    *displacement = address - 0x1000;
    return TRUE;
}
// Only the exact start 0x1000 has a line. Any other address must be stepped back to it by the
// engine.
BOOL fakeLine(HANDLE, DWORD64 address, PDWORD displacement, PIMAGEHLP_LINE line) {
    if (address != 0x1000) return FALSE;
    static char file[] = "file.cpp";
    line->FileName = file;
    line->LineNumber = 42;
    *displacement = 0;
    return TRUE;
}

TEST(FormatCodeAddress, UnknownModuleSymbolsAndLineBackSteps) {
    // Entries are indexed by the engine's own enumerators. Any left null stays unavailable to the
    // engine.
    FARPROC entries[CKdSymbolEngine::entryCount] = {};
    entries[CKdSymbolEngine::GetModuleInfo] = entryPoint(&fakeModuleInfo);
    entries[CKdSymbolEngine::GetSymFromAddr] = entryPoint(&fakeSymbol);
    entries[CKdSymbolEngine::GetLineFromAddr] = entryPoint(&fakeLine);
    CKdSymbolEngine engine(entries);
    IMAGEHLP_LINE line{};
    DWORD displacement = 0;
    // 0x1003 has no line of its own. The engine steps back to 0x1000 and reports the 3 bytes
    // stepped as the displacement.
    ASSERT_TRUE(engine.SymGetLineFromAddr(0x1003, &displacement, &line));
    EXPECT_EQ(displacement, 3u);
    // A hundred bytes past the start is beyond the engine's back steps, so the lookup fails.
    EXPECT_FALSE(engine.SymGetLineFromAddr(0x1000 + 100, &displacement, &line));

    // FormatCodeAddress uses this engine until another is set. Resetting to nullptr at the end
    // keeps it away from later tests.
    SetStackWalkEngine(&engine);
    CKdString text;
    FormatCodeAddress(0x100C, text);
    // Module info fails, giving "<unknown module>". The symbol part shows 0x100C minus 0x1000 as
    // 12 bytes, and the line comes from the back-stepped lookup.
    EXPECT_EQ(textOf(text), "0x000000000000100C <unknown module>: name + 12 bytes\r\n\t\tfile.cpp, Line 42");
    entries[CKdSymbolEngine::GetSymFromAddr] = nullptr;
    CKdSymbolEngine noSymbols(entries);
    SetStackWalkEngine(&noSymbols);
    text = CKdString();
    FormatCodeAddress(0x100C, text);
    // With no symbol entry the text ends at "<unknown symbol>", and no line is looked up.
    EXPECT_EQ(textOf(text), "0x000000000000100C <unknown module>: <unknown symbol>");
    SetStackWalkEngine(nullptr);
}

// Kept out of line so that its own frame appears in the stack walk checked below.
__attribute__((noinline)) void failingOperation() { ReportCaughtException(u"KdTest", 123, E_OUTOFMEMORY); }

TEST(ReportCaughtException, Event100CarriesAStackWalkOfThisProgram) {
    KdTestMachine machine;
    failingOperation();
    auto events = machine.events();
    ASSERT_EQ(events.size(), 1u);
    const CKdEventLogRecord& event = events[0];
    EXPECT_EQ(event.eventId, kEventCaughtException);
    EXPECT_EQ(event.eventType, EVENTLOG_ERROR_TYPE);
    ASSERT_EQ(event.strings.size(), 5u);
    EXPECT_EQ(textOf(event.strings[0]), "KdTest");
    EXPECT_EQ(textOf(event.strings[1]), "123");
    // The HRESULT is written as eight lowercase hex digits followed by H.
    EXPECT_EQ(textOf(event.strings[2]), "8007000eH");
    std::string stack = textOf(event.strings[3]);
    // Without a recorded exception, the listing starts with a line end and then the first frame's
    // address.
    EXPECT_EQ(stack.rfind("\r\n0x", 0), 0u);
    EXPECT_NE(stack.find("ReportCaughtException"), std::string::npos) << stack;
    EXPECT_NE(stack.find("failingOperation()"), std::string::npos) << stack;
    EXPECT_NE(stack.find("Event100CarriesAStackWalkOfThisProgram"), std::string::npos) << stack;
    EXPECT_NE(stack.find("KdExceptionTest.cpp, Line "), std::string::npos) << stack;
    // The same failure also goes to the log manager as a diagnostic starting "Exception caught".
    EXPECT_NE(machine.logManagerFile().find("WriteSimpleDiagnostic(-1, -1, -1): Exception caught KdTest 123 8007000eH"),
              std::string::npos);
}

TEST(ReportCaughtException, UsesAndClearsTheThreadsRecordedException) {
    KdTestMachine machine;
    // Two entry points are not in the header, so they are reached through the library by name.
    HMODULE library = LoadLibraryW(u"C:\\WINDOWS\\system32\\KdException.dll");
    ASSERT_NE(library, nullptr);
    auto record = reinterpret_cast<void (*)(const EXCEPTION_RECORD*, const CONTEXT*, const STACKFRAME*, DWORD, BYTE)>(
        reinterpret_cast<void*>(GetProcAddress(library, "RecordThreadException")));
    auto current = reinterpret_cast<KdThreadExceptionInfo* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(library, "GetLastThreadExceptionInfo")));
    ASSERT_TRUE(record && current);
    {
        DWORD thrown = 0x12345678;  // gone before the report: the library keeps its own copy
        EXCEPTION_RECORD exception{};
        exception.ExceptionCode = kCppExceptionCode;
        exception.NumberParameters = 3;
        exception.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(&thrown);
        CONTEXT context{};
        // Records the exception for this thread, with no frames, before any report.
        record(&exception, &context, nullptr, 0, 0);
    }
    ReportCaughtException(u"KdTest", 7, E_FAIL);
    // After the report the thread has no recorded exception, so a second report would fall back to
    // a stack walk.
    EXPECT_EQ(current(), nullptr) << "the record is cleared after its report";
    auto events = machine.events();
    ASSERT_EQ(events.size(), 1u);
    std::string text = textOf(events[0].strings[3]);
    // A recorded exception replaces the address listing with the exception's own text.
    EXPECT_EQ(text.rfind("\r\nC++ User Exception thrown", 0), 0u) << text;
    EXPECT_NE(text.find("-> 0x12345678"), std::string::npos);
    FreeLibrary(library);
}

TEST(ReportCaughtException, ConcurrentReportsOnFirstUseAllArrive) {
    KdTestMachine machine;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            // Each thread sets up COM for itself, because the report may reach the log manager
            // over COM.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            ReportCaughtException(u"KdThread", i, E_FAIL);
            CoUninitialize();
        });
    for (auto& thread : threads) thread.join();
    auto events = machine.events();
    EXPECT_EQ(events.size(), 8u);
    for (const auto& event : events) {
        ASSERT_EQ(event.strings.size(), 5u);
        EXPECT_NE(textOf(event.strings[3]).find("ReportCaughtException"), std::string::npos);
    }
    // Every thread's report reached both the event log and the log manager, with none lost while
    // first use was in progress.
    EXPECT_EQ(count(machine.logManagerFile(), "Exception caught KdThread"), 8u);
}

}  // namespace
