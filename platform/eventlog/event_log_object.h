// The object behind an event log handle: a log's store, the source it reports as, and its read position.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <vector>

#include "change_watcher.h"
#include "log_store.h"
#include "win/base.h"

namespace win::evt {

class EventLogObject : public win::KernelObject {
public:
    EventLogObject(std::u16string log, std::u16string source, std::unique_ptr<LogStore> store, int64_t generation)
        : log(std::move(log)), source(std::move(source)), store(std::move(store)), generation(generation) {}

    const std::u16string log;
    const std::u16string source;
    const std::unique_ptr<LogStore> store;

    std::mutex mutex;  // guards the read state and the watchers
    int64_t generation;               // the store's generation when the position was taken
    std::optional<DWORD> lastRead;    // the record a sequential read continues from
    std::vector<std::unique_ptr<ChangeWatcher>> watchers;  // NotifyChangeEventLog; they stop with the handle
};

}  // namespace win::evt
