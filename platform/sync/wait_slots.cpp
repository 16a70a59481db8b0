#include "wait_slots.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "private_files.h"

namespace win::sync {
namespace {

static_assert(std::endian::native == std::endian::little, "the state is the low half of a slot's word");

constexpr uint32_t kSlotsPerTable = 1024;

constexpr uint64_t pack(uint32_t state, uint32_t generation) { return uint64_t{generation} << 32 | state; }
constexpr uint32_t stateOf(uint64_t word) { return static_cast<uint32_t>(word); }
constexpr uint32_t generationOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

uint64_t load(const uint64_t& word) { return __atomic_load_n(&word, __ATOMIC_SEQ_CST); }
void store(uint64_t& word, uint64_t value) { __atomic_store_n(&word, value, __ATOMIC_SEQ_CST); }
bool swap(uint64_t& word, uint64_t expected, uint64_t desired) {
    return __atomic_compare_exchange_n(&word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Eight bytes: an eventfd takes nothing less, a FIFO takes them as well.
void ringDoorbell(int fd) {
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void drain(int fd) {
    unsigned char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

// The slots of this process's waits on unnamed objects; a doorbell is an eventfd.
class ProcessWaitTable : public WaitTable {
public:
    ProcessWaitTable() : WaitTable(storage_) { initialise(storage_); }

private:
    int openDoorbell(uint32_t) override { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    void ringElsewhere(uint32_t) override {}  // the waiting thread opened it in this process

    WaitSlot storage_[kSlotsPerTable];
};

// The slots of the machine's waits, in a file every process of the machine maps; a doorbell is a FIFO beside it.
class MachineWaitTable : public WaitTable {
public:
    MachineWaitTable(std::span<WaitSlot> slots, std::filesystem::path directory, std::pair<dev_t, ino_t> file)
        : WaitTable(slots), directory_(std::move(directory)), file_(file) {}

    // Maps the table in `directory`, making it when it is not there yet; null on failure.
    static MachineWaitTable* open(const std::filesystem::path& directory);
    // The device and inode of the table's file.
    std::pair<dev_t, ino_t> file() const { return file_; }

private:
    std::string doorbellPath(uint32_t slot) const { return (directory_ / (std::to_string(slot) + ".fifo")).string(); }
    int openDoorbell(uint32_t slot) override;
    void ringElsewhere(uint32_t slot) override;

    std::filesystem::path directory_;
    std::pair<dev_t, ino_t> file_;
};

struct TableHeader {
    uint32_t magic;
    uint32_t slotCount;
};
constexpr uint32_t kTableMagic = 0x53544957;  // "WITS"
constexpr size_t kSlotsOffset = sizeof(WaitSlot);  // the header takes the first slot's room
constexpr size_t kTableBytes = kSlotsOffset + kSlotsPerTable * sizeof(WaitSlot);

MachineWaitTable* MachineWaitTable::open(const std::filesystem::path& directory) {
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    const int fd = ::open((directory / "table").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    void* mapped = MAP_FAILED;
    struct stat status;
    // Whoever finds it empty sets it up, the others wait on the lock meanwhile.
    if (isPrivate(fd, S_IFREG) && flock(fd, LOCK_EX) == 0 && fstat(fd, &status) == 0 &&
        (status.st_size == kTableBytes || (status.st_size == 0 && ftruncate(fd, kTableBytes) == 0)))
        mapped = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    MachineWaitTable* table = nullptr;
    if (mapped != MAP_FAILED) {
        auto* header = static_cast<TableHeader*>(mapped);
        std::span<WaitSlot> slots(reinterpret_cast<WaitSlot*>(static_cast<char*>(mapped) + kSlotsOffset),
                                  kSlotsPerTable);
        if (header->magic == 0) {
            initialise(slots);
            header->slotCount = kSlotsPerTable;
            header->magic = kTableMagic;
        }
        if (header->magic == kTableMagic && header->slotCount == kSlotsPerTable)
            table = new MachineWaitTable(slots, directory, {status.st_dev, status.st_ino});
        else
            munmap(mapped, kTableBytes);
    }
    flock(fd, LOCK_UN);  // the mapping keeps the file open, and with it a lock not given up
    close(fd);
    return table;
}

int MachineWaitTable::openDoorbell(uint32_t slot) {
    const std::string path = doorbellPath(slot);
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 && !isPrivate(fd, S_IFIFO)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A FIFO that nobody holds open any more (its wait has gone) refuses the open, which is as good.
void MachineWaitTable::ringElsewhere(uint32_t slot) {
    const int fd = ::open(doorbellPath(slot).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    if (isPrivate(fd, S_IFIFO)) ringDoorbell(fd);
    close(fd);
}

}  // namespace

void WaitTable::initialise(std::span<WaitSlot> slots) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    for (WaitSlot& slot : slots) {
        slot.word = pack(kFree, 0);
        slot.polls = 0;
        pthread_mutex_init(&slot.owner, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
}

WaitTable::WaitTable(std::span<WaitSlot> slots) : slots_(slots), doorbells_(slots.size()) {
    for (auto& doorbell : doorbells_) doorbell = -1;
}

// A free slot, or one whose waiting thread died; looked for from a place of the thread's own so that threads
// seldom meet.
std::optional<WaitTicket> WaitTable::take() {
    const auto count = static_cast<uint32_t>(slots_.size());
    const auto start = static_cast<uint32_t>(gettid()) * 7 % count;
    for (const bool freeOnly : {true, false})
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t index = (start + i) % count;
            WaitSlot& slot = slots_[index];
            if (freeOnly && stateOf(load(slot.word)) != kFree) continue;
            const int locked = pthread_mutex_trylock(&slot.owner);
            if (locked == EOWNERDEAD) pthread_mutex_consistent(&slot.owner);
            else if (locked != 0) continue;
            const uint32_t generation = generationOf(load(slot.word)) + 1;
            __atomic_store_n(&slot.polls, 0u, __ATOMIC_SEQ_CST);
            store(slot.word, pack(kWaiting, generation));
            return WaitTicket{index, generation};
        }
    return std::nullopt;
}

bool WaitTable::end(WaitTicket ticket) {
    return swap(slots_[ticket.slot].word, pack(kWaiting, ticket.generation), pack(kEnded, ticket.generation));
}

void WaitTable::release(WaitTicket ticket) {
    WaitSlot& slot = slots_[ticket.slot];
    store(slot.word, pack(kFree, ticket.generation));
    pthread_mutex_unlock(&slot.owner);
}

uint32_t WaitTable::state(WaitTicket ticket) const { return stateOf(load(slots_[ticket.slot].word)); }

uint32_t* WaitTable::stateWord(WaitTicket ticket) { return reinterpret_cast<uint32_t*>(&slots_[ticket.slot].word); }

// Marked as polling before the wait looks at its state again: a claim either comes before that look or sees the mark.
int WaitTable::startPolling(WaitTicket ticket) {
    int fd = doorbells_[ticket.slot].load();
    if (fd < 0) {
        const int opened = openDoorbell(ticket.slot);
        if (opened < 0) return -1;
        if (doorbells_[ticket.slot].compare_exchange_strong(fd, opened)) fd = opened;
        else close(opened);  // another thread of this process opened it meanwhile
    }
    drain(fd);
    __atomic_store_n(&slots_[ticket.slot].polls, 1u, __ATOMIC_SEQ_CST);
    return fd;
}

bool WaitTable::claimOwn(WaitTicket ticket, uint32_t index) {
    return swap(slots_[ticket.slot].word, pack(kWaiting, ticket.generation),
                pack(kClaimedBase + index, ticket.generation));
}

bool WaitTable::waits(WaitTicket ticket) {
    WaitSlot& slot = slots_[ticket.slot];
    if (load(slot.word) != pack(kWaiting, ticket.generation)) return false;
    // A waiting slot's lock is held by its thread: if it is free, the wait has just ended; if its holder died,
    // the slot is free again now.
    const int locked = pthread_mutex_trylock(&slot.owner);
    if (locked != 0 && locked != EOWNERDEAD) return true;
    if (locked == EOWNERDEAD) {
        pthread_mutex_consistent(&slot.owner);
        store(slot.word, pack(kFree, generationOf(load(slot.word))));
    }
    pthread_mutex_unlock(&slot.owner);
    return false;
}

bool WaitTable::claim(WaitTicket ticket, uint32_t index) { return waits(ticket) && claimOwn(ticket, index); }

void WaitTable::wake(WaitTicket ticket) {
    syscall(SYS_futex, stateWord(ticket), FUTEX_WAKE, 1, nullptr, nullptr, 0);
    if (__atomic_load_n(&slots_[ticket.slot].polls, __ATOMIC_SEQ_CST) == 0) return;
    const int fd = doorbells_[ticket.slot].load();
    if (fd >= 0) ringDoorbell(fd);
    else ringElsewhere(ticket.slot);
}

WaitTable& processWaitTable() {
    static auto* table = new ProcessWaitTable;  // waits may still end while static objects go
    return *table;
}

// A machine root made anew where an old one was (a test's) has a table of its own: tables are kept by file.
WaitTable* machineWaitTable(const std::filesystem::path& objectsDirectory) {
    static std::mutex mutex;
    static auto* tables = new std::map<std::pair<dev_t, ino_t>, MachineWaitTable*>;
    const auto directory = objectsDirectory.parent_path() / "run" / "waits";
    std::lock_guard lock(mutex);
    struct stat status;
    if (stat((directory / "table").c_str(), &status) == 0)
        if (auto known = tables->find({status.st_dev, status.st_ino}); known != tables->end()) return known->second;
    MachineWaitTable* table = MachineWaitTable::open(directory);
    if (table) (*tables)[table->file()] = table;
    return table;
}

}  // namespace win::sync
