#include "take_all.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "units.h"
#include "win/sync.h"

namespace win::sync {
namespace {

// The dispatchers of the objects' tables, locked in the order of their addresses.
std::vector<std::unique_ptr<DispatcherLock>> lockDispatchers(std::span<SyncObject* const> sync) {
    std::vector<WaitTable*> tables;
    for (SyncObject* object : sync)
        if (WaitTable* table = object ? object->cell().waitTable() : nullptr) tables.push_back(table);
    std::ranges::sort(tables, std::less<>());
    tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
    std::vector<std::unique_ptr<DispatcherLock>> locks;
    for (WaitTable* table : tables) locks.push_back(std::make_unique<DispatcherLock>(*table));
    return locks;
}

// The calling thread owns the mutexes it took, or that a set took for its `claim`.
DWORD taken(std::span<SyncObject* const> sync, std::span<const std::unique_ptr<RecordLock>> records,
            std::optional<WaitTicket> claim, DWORD result) {
    for (size_t i = 0; i < sync.size(); ++i)
        if (sync[i]) sync[i]->takenInWaitForAll(*records[i], claim);
    return result;
}

}  // namespace

std::optional<DWORD> takeAll(std::span<const std::shared_ptr<Waitable>> objects, std::span<SyncObject* const> sync,
                             HandOver* handOver) {
    for (size_t i = 0; i < objects.size(); ++i)
        if (!sync[i] && !objects[i]->tryAcquire()) return std::nullopt;
    const auto dispatchers = lockDispatchers(sync);
    std::vector<std::unique_ptr<RecordLock>> records(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        if (sync[i]) records[i] = std::make_unique<RecordLock>(sync[i]->cell());
    if (auto result = handOver ? handOver->claimed() : std::nullopt)
        return taken(sync, records, handOver->ticket(), *result);

    const Taker me = callingThread();
    std::optional<uint32_t> abandoned;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (!records[i]) continue;
        if (!canTake(records[i]->record(), me)) {
            records[i]->dropStaleUnits();
            return std::nullopt;
        }
        if (!abandoned && takesAbandoned(records[i]->record(), me)) abandoned = static_cast<uint32_t>(i);
    }
    // No set claims the wait while the dispatcher is held, so its own claim stands.
    if (handOver) handOver->claimAll(abandoned);
    for (auto& record : records)
        if (record) takeUnit(*record, me);
    return taken(sync, records, std::nullopt, abandoned ? WAIT_ABANDONED_0 + *abandoned : WAIT_OBJECT_0);
}

}  // namespace win::sync
