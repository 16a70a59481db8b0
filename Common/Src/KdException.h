// Reports of caught failures: error event 100 of "TolvexQuenta_KdFl" and a log-manager diagnostic,
// carrying the thread's recorded exception (from "KdException.dll") or a stack listing made on the spot.
// The report routines never throw and may run on any number of threads at once.
#pragma once

#include <vector>

#include "KdString.h"
#include "win/imagehlp.h"

// The thread's recorded exception as "KdException.dll" hands it out. For a C++ exception
// (code 0xE06D7363), ExceptionInformation[1] points at a copy owned by the record.
struct KdThreadExceptionInfo {
    EXCEPTION_RECORD* exceptionRecord;
    CONTEXT* context;
    STACKFRAME* frames;
    DWORD frameCount;
    BYTE dumpWritten;
};
constexpr DWORD kCppExceptionCode = 0xE06D7363;

void ReportCaughtException(const WCHAR* sourceFile, int line, HRESULT hr) noexcept;
void ReportThreadException(const WCHAR* sourceFile, int line, HRESULT hr, const KdThreadExceptionInfo& info) noexcept;

void FormatExceptionText(const EXCEPTION_RECORD* record, const CONTEXT* context, const STACKFRAME* frames,
                         DWORD frameCount, bool dumpWritten, CKdString& text);
DWORD GetModuleFileBaseName(HMODULE module, WCHAR* buffer, DWORD size);
bool GetAddressModule(DWORD64 address, WCHAR* buffer, DWORD size, DWORD64* offset);

// The current thread's stack, innermost first, without the given number of outermost frames.
void GetStackText(CKdString& text, int framesToSkip, int outerFramesToDrop);
void WalkStack(std::vector<DWORD64>& addresses, int framesToSkip);
void FormatStackAddresses(const std::vector<DWORD64>& addresses, CKdString& text, int outerFramesToDrop);
void FormatCodeAddress(DWORD64 address, CKdString& text);
DWORD64 StackWalkGetModuleBase(HANDLE process, DWORD64 address);

class CKdSymbolEngine;
// Replaces the process-wide engine (tests use an engine with given entry points); null restores the default.
void SetStackWalkEngine(CKdSymbolEngine* engine);
