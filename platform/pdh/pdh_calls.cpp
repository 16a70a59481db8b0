// The PDH calls: the instance snapshot of the last item enumeration, queries and their counters.
#include "win/pdh.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "counter_path.h"
#include "process_snapshot.h"

namespace win::pdh {
namespace {

struct Counter {
    uintptr_t query;
    CounterPath path;
    bool collected = false;
    bool valid = false;
    int64_t value = 0;
};

struct Registry {
    std::mutex lock;
    std::filesystem::path snapshotRoot;
    std::map<std::string, std::vector<pid_t>> snapshot;  // instance name -> process IDs, ascending
    std::map<uintptr_t, std::vector<uintptr_t>> queries;  // query -> its counters
    std::map<uintptr_t, Counter> counters;
    uintptr_t nextHandle = 1;
    std::function<PDH_STATUS()> enumObjectsHook;
};

Registry& registry() {
    static Registry* instance = new Registry;  // outlives threads still inside a call at exit
    return *instance;
}

bool isLocalMachine(LPCSTR machine) { return !machine || !*machine; }

// Copies a multi-string (entries each terminated, then one more NUL) into a caller's buffer.
PDH_STATUS copyMultiString(const std::vector<std::string>& entries, LPSTR buffer, LPDWORD length) {
    std::string text;
    for (const std::string& entry : entries) text += entry + '\0';
    text += '\0';
    DWORD needed = static_cast<DWORD>(text.size());
    if (!buffer || *length < needed) {
        *length = needed;
        return PDH_MORE_DATA;
    }
    std::memcpy(buffer, text.data(), text.size());
    *length = needed;
    return ERROR_SUCCESS;
}

int64_t counterValue(CounterKind kind, pid_t pid, const ProcessCounters& counters) {
    switch (kind) {
    case CounterKind::IdProcess: return pid;
    case CounterKind::WorkingSet: return static_cast<int64_t>(counters.workingSetBytes);
    case CounterKind::ElapsedTime: return counters.elapsedSeconds;
    }
    return 0;
}

}  // namespace

std::filesystem::path procRoot() {
    const char* root = std::getenv("ORVIK_PROC_ROOT");
    return root && *root ? std::filesystem::path(root) : std::filesystem::path("/proc");
}

namespace testing {
void setEnumObjectsHook(std::function<PDH_STATUS()> hook) {
    std::lock_guard guard(registry().lock);
    registry().enumObjectsHook = std::move(hook);
}
}  // namespace testing

}  // namespace win::pdh

using namespace win::pdh;

PDH_STATUS PdhEnumObjectsA(LPCSTR, LPCSTR machine, LPSTR objectList, LPDWORD bufferLength, DWORD, BOOL) {
    if (!bufferLength) return PDH_INVALID_ARGUMENT;
    std::function<PDH_STATUS()> hook;
    {
        std::lock_guard guard(registry().lock);
        hook = registry().enumObjectsHook;
    }
    if (hook) {
        PDH_STATUS status = hook();
        if (status != ERROR_SUCCESS) return status;
    }
    if (!isLocalMachine(machine)) return PDH_CSTATUS_NO_OBJECT;
    return copyMultiString({std::string(kObjectName)}, objectList, bufferLength);
}

PDH_STATUS PdhEnumObjectItemsA(LPCSTR, LPCSTR machine, LPCSTR objectName, LPSTR counterList,
                               LPDWORD counterListLength, LPSTR instanceList, LPDWORD instanceListLength, DWORD,
                               DWORD) {
    if (!objectName || !counterListLength || !instanceListLength) return PDH_INVALID_ARGUMENT;
    if (!isLocalMachine(machine) || !equalsIgnoringCase(objectName, kObjectName)) return PDH_CSTATUS_NO_OBJECT;
    std::filesystem::path root = procRoot();
    std::vector<ProcessInstance> processes = listProcesses(root);
    std::vector<std::string> names;
    std::map<std::string, std::vector<pid_t>> snapshot;
    for (const ProcessInstance& process : processes) {
        names.push_back(process.name);
        snapshot[process.name].push_back(process.pid);
    }
    {
        std::lock_guard guard(registry().lock);
        registry().snapshotRoot = root;
        registry().snapshot = std::move(snapshot);
    }
    std::vector<std::string> counters(std::begin(kCounterNames), std::end(kCounterNames));
    PDH_STATUS counterStatus = copyMultiString(counters, counterList, counterListLength);
    PDH_STATUS instanceStatus = copyMultiString(names, instanceList, instanceListLength);
    return counterStatus != ERROR_SUCCESS ? counterStatus : instanceStatus;
}

PDH_STATUS PdhMakeCounterPathA(PDH_COUNTER_PATH_ELEMENTS_A* elements, LPSTR path, LPDWORD bufferSize, DWORD) {
    if (!elements || !bufferSize || !elements->szObjectName || !elements->szCounterName) return PDH_INVALID_ARGUMENT;
    std::string text = makeCounterPath(elements->szObjectName, elements->szInstanceName ? elements->szInstanceName : "",
                                       elements->dwInstanceIndex, elements->szCounterName);
    if (elements->szMachineName && *elements->szMachineName)
        text = "\\\\" + std::string(elements->szMachineName) + text;
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (!path || *bufferSize < needed) {
        *bufferSize = needed;
        return PDH_MORE_DATA;
    }
    std::memcpy(path, text.c_str(), needed);
    *bufferSize = needed;
    return ERROR_SUCCESS;
}

PDH_STATUS PdhOpenQueryA(LPCSTR dataSource, DWORD_PTR, PDH_HQUERY* query) {
    if (!query || (dataSource && *dataSource)) return PDH_INVALID_ARGUMENT;
    std::lock_guard guard(registry().lock);
    uintptr_t handle = registry().nextHandle++;
    registry().queries[handle];
    *query = reinterpret_cast<PDH_HQUERY>(handle);
    return ERROR_SUCCESS;
}

PDH_STATUS PdhAddCounterA(PDH_HQUERY query, LPCSTR counterPath, DWORD_PTR, PDH_HCOUNTER* counter) {
    if (!counterPath || !counter) return PDH_INVALID_ARGUMENT;
    ParsedPath parsed = parseCounterPath(counterPath);
    std::lock_guard guard(registry().lock);
    auto owner = registry().queries.find(reinterpret_cast<uintptr_t>(query));
    if (owner == registry().queries.end()) return PDH_INVALID_HANDLE;
    if (!parsed.path) return parsed.status;
    uintptr_t handle = registry().nextHandle++;
    registry().counters.emplace(handle, Counter{owner->first, *parsed.path});
    owner->second.push_back(handle);
    *counter = reinterpret_cast<PDH_HCOUNTER>(handle);
    return ERROR_SUCCESS;
}

PDH_STATUS PdhCollectQueryData(PDH_HQUERY query) {
    std::lock_guard guard(registry().lock);
    Registry& state = registry();
    auto owner = state.queries.find(reinterpret_cast<uintptr_t>(query));
    if (owner == state.queries.end()) return PDH_INVALID_HANDLE;
    if (owner->second.empty()) return PDH_NO_DATA;
    std::map<pid_t, std::optional<ProcessCounters>> read;  // each process read once per collection
    for (uintptr_t handle : owner->second) {
        Counter& counter = state.counters.at(handle);
        counter.collected = true;
        counter.valid = false;
        auto pids = state.snapshot.find(counter.path.instance);
        if (pids == state.snapshot.end() || counter.path.index >= pids->second.size()) continue;
        pid_t pid = pids->second[counter.path.index];
        auto cached = read.find(pid);
        if (cached == read.end()) cached = read.emplace(pid, readCounters(state.snapshotRoot, pid)).first;
        if (!cached->second) continue;
        counter.valid = true;
        counter.value = counterValue(counter.path.kind, pid, *cached->second);
    }
    return ERROR_SUCCESS;
}

PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, DWORD format, LPDWORD type, PDH_FMT_COUNTERVALUE* value) {
    if (!value) return PDH_INVALID_ARGUMENT;
    std::lock_guard guard(registry().lock);
    auto found = registry().counters.find(reinterpret_cast<uintptr_t>(counter));
    if (found == registry().counters.end()) return PDH_INVALID_HANDLE;
    if (type) *type = 0;
    value->largeValue = 0;
    const Counter& c = found->second;
    if (!c.collected || !c.valid) {
        value->CStatus = static_cast<DWORD>(c.collected ? PDH_CSTATUS_NO_INSTANCE : PDH_NO_DATA);
        return PDH_INVALID_DATA;
    }
    value->CStatus = PDH_CSTATUS_VALID_DATA;
    if (format & PDH_FMT_LARGE) {
        value->largeValue = c.value;
    } else if (format & PDH_FMT_DOUBLE) {
        value->doubleValue = static_cast<double>(c.value);
    } else {
        value->longValue = static_cast<LONG>(std::min<int64_t>(c.value, std::numeric_limits<LONG>::max()));
    }
    return ERROR_SUCCESS;
}

PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER counter) {
    std::lock_guard guard(registry().lock);
    auto found = registry().counters.find(reinterpret_cast<uintptr_t>(counter));
    if (found == registry().counters.end()) return PDH_INVALID_HANDLE;
    std::erase(registry().queries[found->second.query], found->first);
    registry().counters.erase(found);
    return ERROR_SUCCESS;
}

PDH_STATUS PdhCloseQuery(PDH_HQUERY query) {
    std::lock_guard guard(registry().lock);
    auto owner = registry().queries.find(reinterpret_cast<uintptr_t>(query));
    if (owner == registry().queries.end()) return PDH_INVALID_HANDLE;
    for (uintptr_t handle : owner->second) registry().counters.erase(handle);
    registry().queries.erase(owner);
    return ERROR_SUCCESS;
}
