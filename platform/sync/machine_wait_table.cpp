// The machine's table, for waits that name a named object: the file <root>/run/waits/slots, mapped whole (reserved
// for its capacity, grown in place) by every process that holds a named object of the machine, which keeps a shared
// flock on it meanwhile. The first to open it while nobody holds it makes it anew, under the lock file beside it.
// A doorbell is a datagram socket bound to the slot's path beside it by the wait that polls; a holder of the table
// rings it from a socket of its own, so a ring needs no descriptor and cannot raise SIGPIPE. Paths go through the
// holder's descriptor of the folder, so that a long machine root still fits a socket address.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "private_files.h"
#include "wait_slots.h"
#include "wait_table_header.h"

namespace win::sync {
namespace {

constexpr uint32_t kMachineTableMagic = 0x33544957;  // "WIT3"

void lockFile(int fd, int operation) {
    while (flock(fd, operation) != 0 && errno == EINTR) {
    }
}

size_t tableBytes(uint32_t slots) { return kWaitTableHeaderBytes + size_t{slots} * sizeof(WaitSlot); }

class MachineWaitTable : public WaitTable {
public:
    MachineWaitTable(WaitTableHeader* header, int fd, int directoryFd, int sender, const struct stat& file)
        : WaitTable(header, reinterpret_cast<WaitSlot*>(reinterpret_cast<char*>(header) + kWaitTableHeaderBytes)),
          fd_(fd),
          directoryFd_(directoryFd),
          sender_(sender),
          file_{file.st_dev, file.st_ino} {}

    // Opens the table in `directory`, making it anew when nobody holds it; null on failure.
    static MachineWaitTable* open(const std::filesystem::path& directory);
    // The device and inode of its file.
    std::pair<dev_t, ino_t> file() const { return file_; }

private:
    // The header of an open table file, mapped with its slots: made anew when `fresh`, else checked. Null on failure.
    static WaitTableHeader* map(int fd, bool fresh);

    bool extend(uint32_t count) override {
        struct stat status;
        if (fstat(fd_, &status) != 0) return false;
        return static_cast<size_t>(status.st_size) >= tableBytes(count) ||
               ftruncate(fd_, static_cast<off_t>(tableBytes(count))) == 0;
    }

    // Bound anew for each wait: a socket left by the slot's last polling wait is replaced.
    int openDoorbell(uint32_t slot) override {
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const sockaddr_un address = doorbellAddress(slot);
        unlinkat(directoryFd_, doorbellName(slot).c_str(), 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void closeDoorbell(int fd) override { close(fd); }

    // A doorbell that no wait holds refuses the datagram, which is as good.
    void ring(WaitSlot&, uint32_t slot) override {
        const sockaddr_un address = doorbellAddress(slot);
        const char ring = 1;
        sendto(sender_, &ring, sizeof ring, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
               sizeof address);
    }

    static std::string doorbellName(uint32_t slot) { return std::to_string(slot) + ".bell"; }
    sockaddr_un doorbellAddress(uint32_t slot) const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/proc/self/fd/" + std::to_string(directoryFd_) + "/" + doorbellName(slot);
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        return address;
    }

    int fd_;           // holds the shared flock for the life of the process
    int directoryFd_;  // the table's folder, for the paths of doorbells
    int sender_;       // rings doorbells
    std::pair<dev_t, ino_t> file_;
};

WaitTableHeader* MachineWaitTable::map(int fd, bool fresh) {
    if (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, kWaitTableHeaderBytes) != 0)) return nullptr;
    void* first = mmap(nullptr, kWaitTableHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (first == MAP_FAILED) return nullptr;
    auto* header = static_cast<WaitTableHeader*>(first);
    struct stat status;
    if (fresh) {
        initialise(*header, systemCapacity());
        header->magic = kMachineTableMagic;
    }
    const bool usable = header->magic == kMachineTableMagic && header->slotBytes == sizeof(WaitSlot) &&
                        header->capacity > 0 && header->highWater <= header->capacity && fstat(fd, &status) == 0 &&
                        static_cast<size_t>(status.st_size) >= tableBytes(header->highWater);
    const uint32_t capacity = header->capacity;
    munmap(first, kWaitTableHeaderBytes);
    if (!usable) return nullptr;
    void* whole = mmap(nullptr, tableBytes(capacity), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return whole == MAP_FAILED ? nullptr : static_cast<WaitTableHeader*>(whole);
}

MachineWaitTable* MachineWaitTable::open(const std::filesystem::path& directory) {
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    const int guard = ::open((directory / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (guard < 0) return nullptr;
    MachineWaitTable* table = nullptr;
    if (isPrivate(guard, S_IFREG)) {
        lockFile(guard, LOCK_EX);
        const int fd = ::open((directory / "slots").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        const int directoryFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0 && directoryFd >= 0 && sender >= 0 && isPrivate(fd, S_IFREG)) {
            const bool fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;  // nobody holds it
            WaitTableHeader* header = map(fd, fresh);
            lockFile(fd, LOCK_SH);
            struct stat status;
            if (header && fstat(fd, &status) == 0)
                table = new MachineWaitTable(header, fd, directoryFd, sender, status);
        }
        if (!table)
            for (int opened : {fd, directoryFd, sender})
                if (opened >= 0) close(opened);
    }
    close(guard);
    return table;
}

// The machine tables this process holds, by their file: a machine root made anew where an old one was (a test's) has
// a table of its own. Never freed: waits may still end while static objects go.
struct MachineTables {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, MachineWaitTable*> byFile;
};

MachineTables& machineTables() {
    static auto* tables = new MachineTables;
    return *tables;
}

}  // namespace

WaitTable* machineWaitTable(const std::filesystem::path& objectsDirectory) {
    MachineTables& tables = machineTables();
    const auto directory = objectsDirectory.parent_path() / "run" / "waits";
    std::lock_guard lock(tables.mutex);
    struct stat status;
    if (stat((directory / "slots").c_str(), &status) == 0)
        if (auto known = tables.byFile.find({status.st_dev, status.st_ino}); known != tables.byFile.end())
            return known->second;
    MachineWaitTable* table = MachineWaitTable::open(directory);
    if (table) tables.byFile[table->file()] = table;
    return table;
}

std::vector<WaitTable*> heldWaitTables() {
    std::vector<WaitTable*> held;
    if (WaitTable* own = processWaitTable()) held.push_back(own);
    MachineTables& tables = machineTables();
    std::lock_guard lock(tables.mutex);
    for (const auto& [file, table] : tables.byFile) held.push_back(table);
    return held;
}

}  // namespace win::sync
