// This process's table, for waits on unnamed objects only: anonymous memory reserved for as many slots as the
// machine can run threads. A doorbell is an eventfd from a pool of this process's, so that a late ring finds a live
// descriptor and the descriptors number the waits that have polled at once, at most.
#include <sys/eventfd.h>
#include <sys/mman.h>

#include <mutex>
#include <vector>

#include "doorbells.h"
#include "wait_slots.h"
#include "wait_table_header.h"

namespace win::sync {
namespace {

constexpr uint32_t kProcessTableMagic = 0x50544957;  // "WITP"

class ProcessWaitTable : public WaitTable {
public:
    explicit ProcessWaitTable(WaitTableHeader* header)
        : WaitTable(header, reinterpret_cast<WaitSlot*>(reinterpret_cast<char*>(header) + kWaitTableHeaderBytes)) {}

    // Null when the memory cannot be reserved.
    static ProcessWaitTable* make() {
        const uint32_t capacity = systemCapacity();
        void* memory = mmap(nullptr, kWaitTableHeaderBytes + size_t{capacity} * sizeof(WaitSlot),
                            PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        auto* header = static_cast<WaitTableHeader*>(memory);
        initialise(*header, capacity);
        header->magic = kProcessTableMagic;
        return new ProcessWaitTable(header);
    }

private:
    bool extend(uint32_t) override { return true; }  // reserved at once

    int openDoorbell(uint32_t) override {
        int fd = -1;
        {
            std::lock_guard lock(poolMutex_);
            if (!pool_.empty()) {
                fd = pool_.back();
                pool_.pop_back();
            }
        }
        if (fd < 0) return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        drainDoorbell(fd);
        return fd;
    }

    void closeDoorbell(int fd) override {
        std::lock_guard lock(poolMutex_);
        pool_.push_back(fd);
    }

    void ring(WaitSlot& slot, uint32_t) override {
        const int fd = __atomic_load_n(&slot.doorbell, __ATOMIC_SEQ_CST);
        if (fd >= 0) ringDoorbell(fd);
    }

    std::mutex poolMutex_;
    std::vector<int> pool_;
};

}  // namespace

WaitTable* processWaitTable() {
    static WaitTable* table = ProcessWaitTable::make();  // never freed: waits may still end while static objects go
    return table;
}

}  // namespace win::sync
