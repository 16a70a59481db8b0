// The Performance Data Helper's "Process" object over procfs: instance and counter enumeration, counter
// paths, queries and the counters "ID Process", "Working Set" and "Elapsed Time".
#pragma once

#include <filesystem>
#include <functional>

#include "win/base.h"

using PDH_STATUS = LONG;
using PDH_HQUERY = HANDLE;
using PDH_HCOUNTER = HANDLE;

constexpr PDH_STATUS PDH_CSTATUS_VALID_DATA = 0x00000000;
constexpr PDH_STATUS PDH_CSTATUS_NO_INSTANCE = static_cast<PDH_STATUS>(0x800007D1);
constexpr PDH_STATUS PDH_MORE_DATA = static_cast<PDH_STATUS>(0x800007D2);
constexpr PDH_STATUS PDH_CSTATUS_NO_OBJECT = static_cast<PDH_STATUS>(0xC0000BB8);
constexpr PDH_STATUS PDH_CSTATUS_NO_COUNTER = static_cast<PDH_STATUS>(0xC0000BB9);
constexpr PDH_STATUS PDH_CSTATUS_BAD_COUNTERNAME = static_cast<PDH_STATUS>(0xC0000BC0);
constexpr PDH_STATUS PDH_INVALID_HANDLE = static_cast<PDH_STATUS>(0xC0000BBC);
constexpr PDH_STATUS PDH_INVALID_ARGUMENT = static_cast<PDH_STATUS>(0xC0000BBD);
constexpr PDH_STATUS PDH_INVALID_DATA = static_cast<PDH_STATUS>(0xC0000BC6);
constexpr PDH_STATUS PDH_NO_DATA = static_cast<PDH_STATUS>(0x800007D5);

constexpr DWORD PERF_DETAIL_NOVICE = 100;
constexpr DWORD PERF_DETAIL_ADVANCED = 200;
constexpr DWORD PERF_DETAIL_EXPERT = 300;
constexpr DWORD PERF_DETAIL_WIZARD = 400;

constexpr DWORD PDH_FMT_LONG = 0x00000100;
constexpr DWORD PDH_FMT_DOUBLE = 0x00000200;
constexpr DWORD PDH_FMT_LARGE = 0x00000400;

struct PDH_COUNTER_PATH_ELEMENTS_A {
    LPSTR szMachineName;
    LPSTR szObjectName;
    LPSTR szInstanceName;
    LPSTR szParentInstance;
    DWORD dwInstanceIndex;
    LPSTR szCounterName;
};

struct PDH_FMT_COUNTERVALUE {
    DWORD CStatus;
    union {
        LONG longValue;
        double doubleValue;
        LONGLONG largeValue;
    };
};

// Lists performance objects (here only "Process") as a multi-string; PDH_MORE_DATA with the size needed.
PDH_STATUS PdhEnumObjectsA(LPCSTR dataSource, LPCSTR machine, LPSTR objectList, LPDWORD bufferLength,
                           DWORD detailLevel, BOOL refresh);
// Counters and instances of "Process": the instances are the running processes in ascending process ID, each
// named by its executable's file name without ".exe"; the listing is the snapshot later collections use.
PDH_STATUS PdhEnumObjectItemsA(LPCSTR dataSource, LPCSTR machine, LPCSTR objectName, LPSTR counterList,
                               LPDWORD counterListLength, LPSTR instanceList, LPDWORD instanceListLength,
                               DWORD detailLevel, DWORD flags);
// "\Process(name#n)\Counter" ("#n" only for n > 0).
PDH_STATUS PdhMakeCounterPathA(PDH_COUNTER_PATH_ELEMENTS_A* elements, LPSTR path, LPDWORD bufferSize, DWORD flags);
PDH_STATUS PdhOpenQueryA(LPCSTR dataSource, DWORD_PTR userData, PDH_HQUERY* query);
PDH_STATUS PdhAddCounterA(PDH_HQUERY query, LPCSTR counterPath, DWORD_PTR userData, PDH_HCOUNTER* counter);
PDH_STATUS PdhCollectQueryData(PDH_HQUERY query);
PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, DWORD format, LPDWORD type, PDH_FMT_COUNTERVALUE* value);
PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER counter);
PDH_STATUS PdhCloseQuery(PDH_HQUERY query);

namespace win::pdh {

// The procfs the calls read: $ORVIK_PROC_ROOT, or /proc. Read at each instance enumeration.
std::filesystem::path procRoot();

namespace testing {
// Replaces what PdhEnumObjectsA does (a delay, a failure); an empty function restores it.
void setEnumObjectsHook(std::function<PDH_STATUS()> hook);
}  // namespace testing

}  // namespace win::pdh
