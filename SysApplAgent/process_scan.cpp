// The process scan: the "Process" object of the Performance Data Helper read into a new process list and
// package-run list, which replace the store's lists only when the whole scan succeeded.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "agent_trace.h"
#include "reg_data.h"
#include "win/pdh.h"
#include "win/sync.h"

namespace sysappl {
namespace {

constexpr int64_t kEpochDifferenceSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
// Processes whose ID is at most this value are dropped from the scan.
constexpr int kLastSystemProcessId = 16;

// Refreshes PDH's object list; it may take long, so the scan waits for it a bounded time.
DWORD PdhThread(LPVOID) {
    // Uses a sizing call and then a filling call, making the second only when the first asked for
    // more room. A failure is logged, but the return value is always 0, so the caller learns only
    // whether the thread finished in time.
    DWORD id = GetCurrentThreadId();
    char name[32];
    snprintf(name, sizeof name, "PdhThread id=[%d]", static_cast<int>(id));
    SA_ENTER_EXIT(name);
    DWORD size = 0;
    PDH_STATUS status = PdhEnumObjectsA(nullptr, nullptr, nullptr, &size, PERF_DETAIL_ADVANCED, TRUE);
    if (status == PDH_MORE_DATA) {
        std::vector<char> objects(size);
        status = PdhEnumObjectsA(nullptr, nullptr, objects.data(), &size, PERF_DETAIL_ADVANCED, TRUE);
    }
    if (status != ERROR_SUCCESS) {
        std::string text = std::string(name) + " : PdhEnumObjects failed!";
        SA_ERROR(text, status);
    }
    return 0;
}

// Fails when the thread cannot start or has not finished within waitMilliseconds. Either failure
// aborts the scan and leaves the store's lists unchanged.
bool RefreshObjectList(DWORD waitMilliseconds) {
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, PdhThread, nullptr, 0, &threadId);
    if (!thread) {
        SA_ERROR("RegData::UpdateProcessList: CreateThread failed!", GetLastError());
        return false;
    }
    DWORD wait = WaitForSingleObject(thread, waitMilliseconds);
    CloseHandle(thread);  // a thread still running finishes on its own
    if (wait != WAIT_OBJECT_0) {
        char text[96];
        snprintf(text, sizeof text, "RegData::UpdateProcessList: PdhThread id=[%d] WaitForSingleObject failed!",
                 static_cast<int>(threadId));
        SA_ERROR(text, wait);
        return false;
    }
    return true;
}

// The instance names of "Process", sized to the data.
std::optional<std::vector<std::string>> ProcessInstances() {
    // Starts with null buffers to learn the sizes, then retries with buffers grown to the reported
    // sizes. It makes at most four calls and stops as soon as the status is anything but
    // PDH_MORE_DATA.
    PDH_STATUS status = PDH_MORE_DATA;
    std::vector<char> counters, instances;
    for (int attempt = 0; attempt < 4 && status == PDH_MORE_DATA; ++attempt) {
        DWORD counterSize = static_cast<DWORD>(counters.size()), instanceSize = static_cast<DWORD>(instances.size());
        status = PdhEnumObjectItemsA(nullptr, nullptr, "Process", counters.empty() ? nullptr : counters.data(),
                                     &counterSize, instances.empty() ? nullptr : instances.data(), &instanceSize,
                                     PERF_DETAIL_ADVANCED, 0);
        counters.resize(counterSize);
        instances.resize(instanceSize);
    }
    if (status != ERROR_SUCCESS) {
        SA_ERROR("RegData::UpdateProcessList: PdhEnumObjectItems failed", status);
        return std::nullopt;
    }
    // The instance buffer is a run of NUL-terminated names ended by an empty one. Parsing stops at
    // that empty name or at the buffer's end, and each step advances past the name just added and
    // its terminator.
    std::vector<std::string> names;
    for (const char* name = instances.data(); name < instances.data() + instances.size() && *name;
         name += names.back().size() + 1)
        names.emplace_back(name);
    return names;
}

// Owns the query and counters for a single instance read; the destructor removes the counters and
// closes the query on every return path of ReadInstance.
struct CounterSet {
    PDH_HQUERY query = nullptr;
    std::vector<PDH_HCOUNTER> counters;

    ~CounterSet() {
        for (PDH_HCOUNTER counter : counters) PdhRemoveCounter(counter);
        if (query) PdhCloseQuery(query);
    }
};

enum class ReadResult { Read, Gone, Failed };

// Reads one instance's three counters; Gone when the process ended since the listing.
ReadResult ReadInstance(const std::string& instance, unsigned index, int64_t now, ProcessInfo& process) {
    static const char* const kCounters[] = {"ID Process", "Working Set", "Elapsed Time"};
    static const char* const kAddFailures[] = {"RegData::UpdateProcessList: PdhAddCounter IDProcess failed!",
                                               "RegData::UpdateProcessList: PdhAddCounter WorkingSet failed!",
                                               "RegData::UpdateProcessList: PdhAddCounter ElapsedTime failed!"};
    // Each instance gets its own query, so one process that vanished affects no other instance's
    // read.
    CounterSet set;
    if (PDH_STATUS status = PdhOpenQueryA(nullptr, 0, &set.query); status != ERROR_SUCCESS) {
        // Cleared so the destructor does not close a handle that the failed open never gave.
        set.query = nullptr;
        SA_ERROR("RegData::UpdateProcessList: PdhOpenQuery failed!", status);
        return ReadResult::Failed;
    }
    for (size_t i = 0; i < 3; ++i) {
        // The instance index tells PDH which of several same-named instances to read: 0 for the
        // first of two instances with one name, 1 for the second.
        PDH_COUNTER_PATH_ELEMENTS_A elements{nullptr, const_cast<char*>("Process"), const_cast<char*>(instance.c_str()),
                                             nullptr, index, const_cast<char*>(kCounters[i])};
        char path[2048];
        DWORD size = sizeof path;
        PDH_HCOUNTER counter = nullptr;
        PDH_STATUS status = PdhMakeCounterPathA(&elements, path, &size, 0);
        if (status == ERROR_SUCCESS) status = PdhAddCounterA(set.query, path, 0, &counter);
        if (status != ERROR_SUCCESS) {
            SA_ERROR(kAddFailures[i], status);
            return ReadResult::Failed;
        }
        set.counters.push_back(counter);
    }
    if (PDH_STATUS status = PdhCollectQueryData(set.query); status != ERROR_SUCCESS) {
        SA_ERROR("RegData::UpdateProcessList: PdhCollectQueryData failed!", status);
        return ReadResult::Failed;
    }
    PDH_FMT_COUNTERVALUE id{}, workingSet{}, elapsed{};
    // A value that cannot be formatted is taken as a process that ended after the listing, so that
    // instance is skipped rather than failing the scan.
    if (PdhGetFormattedCounterValue(set.counters[0], PDH_FMT_LONG, nullptr, &id) != ERROR_SUCCESS ||
        PdhGetFormattedCounterValue(set.counters[1], PDH_FMT_LARGE, nullptr, &workingSet) != ERROR_SUCCESS ||
        PdhGetFormattedCounterValue(set.counters[2], PDH_FMT_LARGE, nullptr, &elapsed) != ERROR_SUCCESS)
        return ReadResult::Gone;
    process.processId = id.longValue;
    // A negative working set is clamped to 0 before the unsigned cast.
    process.workingSet = static_cast<uint64_t>(std::max<LONGLONG>(workingSet.largeValue, 0));
    // The start time is now minus the elapsed seconds, moved from the 1970 epoch to the 1601 one
    // and scaled to 100-nanosecond units: now 1000 and elapsed 100 give (900 + 11644473600) ×
    // 10000000.
    process.startTime = (now - elapsed.largeValue + kEpochDifferenceSeconds) * 10000000;
    return ReadResult::Read;
}

void TraceRun(size_t position, const ProcessInfo& run) {
    SA_TRACE(SNMP_LOG_TRACE,
             "RegData::RemoveDuplicatesInPkgRunList: pkgRunList[%d]->szProcessName=[%s],processId=[%d],pkgID=[%d]",
             static_cast<int>(position), run.szProcessName.c_str(), run.processId, run.pkgID);
}

// One run per (package, process) of the sorted list: the first element that claimed it stays.
void RemoveDuplicatesInPkgRunList(std::vector<ProcessInfo>& runs) {
    SA_ENTER_EXIT("RegData::RemoveDuplicatesInPkgRunList");
    // Compacts the list in place, with the sort making duplicate (package, process) pairs
    // adjacent. kept counts the entries retained, and each later entry either moves down or is
    // skipped: (1,500),(1,500),(2,500) keeps (1,500) and (2,500).
    size_t kept = 0;
    for (size_t next = 0; next < runs.size(); ++next) {
        if (kept > 0 && runs[kept - 1].pkgID == runs[next].pkgID && runs[kept - 1].processId == runs[next].processId) {
            TraceRun(kept - 1, runs[kept - 1]);
            TraceRun(kept, runs[next]);  // its position once the entries before it are removed
            SA_TRACE(SNMP_LOG_TRACE, "RegData::RemoveDuplicatesInPkgRunList: deleting duplicate!");
            continue;
        }
        if (kept != next) runs[kept] = std::move(runs[next]);
        ++kept;
    }
    runs.resize(kept);
}

}  // namespace

// Refreshes the object list, lists the instances, reads each one, then builds the runs. Any
// failure returns false before processList_ and pkgRunList_ are touched, so queries keep seeing
// the previous scan.
bool RegData::UpdateProcessList() {
    SA_ENTER_EXIT("RegData::UpdateProcessList");
    time_t started = clock_();
    struct tm local {};
    char when[64] = {};
    localtime_r(&started, &local);
    asctime_r(&local, when);
    SA_TRACE(SNMP_LOG_TRACE, "[%d] RegData::UpdateProcessList: Updating at %s", 4, when);
    if (!RefreshObjectList(settings_.pdhWaitTime)) return false;
    std::optional<std::vector<std::string>> instances = ProcessInstances();
    if (!instances) return false;

    std::vector<ProcessInfo> processes;
    std::map<std::string, unsigned> seen;  // instance name -> how often it was listed so far
    int64_t now = time(nullptr);
    for (const std::string& instance : *instances) {
        // The first listing of a name reads index 0, the second index 1 and so on, following PDH's
        // numbering of same-named instances.
        unsigned index = seen[instance]++;
        ProcessInfo process;
        process.szProcessName = NormalisedName(instance);
        switch (ReadInstance(instance, index, now, process)) {
        // One failed read aborts the whole scan.
        case ReadResult::Failed: return false;
        case ReadResult::Gone: continue;
        case ReadResult::Read: break;
        }
        if (process.processId <= kLastSystemProcessId) {
            SA_TRACE(SNMP_LOG_TRACE, "RegData::UpdateProcessList: delete %s", process.szProcessName.c_str());
            continue;
        }
        SA_TRACE(SNMP_LOG_TRACE, "RegData::UpdateProcessList: PID:[%d] Process:[%s]", process.processId,
                 process.szProcessName.c_str());
        processes.push_back(std::move(process));
    }
    // Sorted by process ID and deduplicated, keeping the first entry for each ID;
    // FindInProcessListByPid relies on this order.
    std::sort(processes.begin(), processes.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.processId < b.processId; });
    processes.erase(std::unique(processes.begin(), processes.end(),
                                [](const ProcessInfo& a, const ProcessInfo& b) { return a.processId == b.processId; }),
                    processes.end());

    // Claims: a process runs an element when its name is a prefix of the element's name.
    std::vector<ProcessInfo> runs;
    // Only installed packages and their installed elements with a display name are matched, and
    // the package's 1-based position becomes pkgID.
    for (size_t p = 0; p < pkgList_.size(); ++p) {
        const MapData& package = pkgList_[p];
        if (!package.installed) continue;
        int pkgIndex = static_cast<int>(p + 1);
        for (const MapData& element : package.elements) {
            if (!element.installed || !element.szDisplayName) continue;
            const std::string& name = *element.szDisplayName;
            for (ProcessInfo& process : processes) {
                // The process name must equal the first characters of the element name: "app.exe"
                // matches the elements "app.exe" and "app.exe.old", while a process name longer
                // than the element name never matches.
                if (name.compare(0, process.szProcessName.size(), process.szProcessName) != 0) continue;
                ProcessInfo run = process;
                run.szProcessName = name;
                run.pkgID = pkgIndex;
                run.runIndex = process.processId;
                runs.push_back(std::move(run));
                // Marks the scanned process itself with the package; a later claim by another
                // package overwrites it.
                process.pkgID = pkgIndex;
            }
        }
    }
    // stable_sort keeps runs with equal keys in claim order, so the first element to claim a
    // process survives deduplication.
    std::stable_sort(runs.begin(), runs.end(), [](const ProcessInfo& a, const ProcessInfo& b) {
        return std::tie(a.pkgID, a.runIndex, a.processId) < std::tie(b.pkgID, b.runIndex, b.processId);
    });
    RemoveDuplicatesInPkgRunList(runs);
    processList_ = std::move(processes);
    pkgRunList_ = std::move(runs);
    return true;
}

}  // namespace sysappl
