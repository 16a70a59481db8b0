/*
 * Keeps named objects as file pairs in a machine-wide directory, both named after a 64-bit hash of
 * the name: a .obj record whose header (magic, type, name, data size, SignalRecord) is mapped
 * shared, with data at kDataOffset, and a .fifo kept as the entry's level descriptor. Every holder
 * keeps a shared flock on its record, so a record that takes an exclusive non-blocking flock has
 * no holder and is removed as stale. Opening, creating and removing records happen under one
 * namespace flock. Each process caches live entries by record path as weak pointers, so a name
 * opened twice shares one entry.
 */
#include "named_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "fail.h"
#include "private_files.h"
#include "win/files.h"
#include "win/text.h"

namespace win::sync {
namespace {

// A header without this value makes openExisting fail with ERROR_INVALID_HANDLE, and makes
// openNamedByHash find no name.
constexpr uint32_t kMagic = 0x36425652;  // "RVB6": records whose changes are written down, mutexes with a mark
constexpr size_t kMaxName = MAX_PATH;

// Mapped at offset 0 of the record file; the static_assert keeps it clear of the data at
// kDataOffset.
struct RecordHeader {
    uint32_t magic;
    uint32_t type;
    uint64_t dataSize;
    uint32_t dataReadOnly;
    uint32_t nameLength;
    char16_t name[kMaxName + 1];
    SignalRecord signal;
};
static_assert(sizeof(RecordHeader) <= NamedEntry::kDataOffset);

// Case-insensitive, so "global\\" strips like "Global\\".
bool hasPrefix(std::u16string_view name, std::u16string_view prefix) {
    return name.size() >= prefix.size() && equalNoCase(name.substr(0, prefix.size()), prefix);
}

// Each UTF-16 unit is fed as its low byte, then its high byte. Two names with the same hash share
// one path; the name stored in the header tells them apart at open.
uint64_t hashName(const std::u16string& name) {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (char16_t unit : name) {
        hash = (hash ^ (unit & 0xFF)) * 0x100000001b3ull;
        hash = (hash ^ (unit >> 8)) * 0x100000001b3ull;
    }
    return hash;
}

DWORD errorFromErrno(int error) {
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    // ELOOP is what O_NOFOLLOW gives on a symlink, so a link in place of a record counts as access
    // denied.
    case ELOOP: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

// When the parent is missing (ENOENT), the parents are created and mkdir is tried again. Any other
// failure, such as EEXIST, is ignored, and the path is returned either way.
std::filesystem::path objectsDirectory() {
    auto directory = machineRoot() / "objects";
    if (mkdir(directory.c_str(), 0700) != 0 && errno == ENOENT) {
        std::error_code ignored;
        std::filesystem::create_directories(directory.parent_path(), ignored);
        mkdir(directory.c_str(), 0700);
    }
    return directory;
}

// The machine-wide lock over <root>/objects. A thread that holds it already (an entry dropped on a
// failed open) takes it again without blocking on itself.
class NamespaceLock {
public:
    explicit NamespaceLock(const std::filesystem::path& directory) {
        // Only the outermost lock on a thread opens and flocks the file. Nested ones just count,
        // so the destructor of an entry dropped inside openNamedIn does not deadlock.
        if (depth_++ > 0) return;
        fd_ = open((directory / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~NamespaceLock() {
        // Closing the descriptor releases the flock.
        if (--depth_ == 0 && fd_ >= 0) close(fd_);
    }
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
    // False only when the outermost open of .lock failed, leaving errno from that open.
    bool held() const { return depth_ > 1 || fd_ >= 0; }

private:
    static thread_local int depth_;
    int fd_ = -1;
};
thread_local int NamespaceLock::depth_ = 0;

// Removes a record nobody holds. True if it was stale (and is gone).
bool removeIfStale(int recordFd, const std::string& recordPath, const std::string& fifoPath) {
    // Fails while any open file description holds the record's flock, including one of the
    // caller's own, so a caller must have dropped its own lock first.
    if (flock(recordFd, LOCK_EX | LOCK_NB) != 0) return false;
    unlink(recordPath.c_str());
    unlink(fifoPath.c_str());
    return true;
}

class ProcessCache {
public:
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<NamedEntry>> entries;
};

// Declared ahead because releaseNamesAtExit uses the cache, and the cache registers it.
ProcessCache& cache();

// A process that exits normally gives up its names at once where it is their last holder (a crashed
// one leaves them to the next opener). Threads still running keep using the objects.
void releaseNamesAtExit() {
    auto& processCache = cache();
    // If another thread holds the cache mutex at exit, names are left in place rather than
    // blocking.
    std::unique_lock cacheLock(processCache.mutex, std::try_to_lock);
    if (!cacheLock) return;
    for (const auto& [path, weak] : processCache.entries)
        if (auto entry = weak.lock()) entry->unlinkIfLastHolder();
}

ProcessCache& cache() {
    static auto* instance = [] {
        std::atexit(releaseNamesAtExit);
        return new ProcessCache;  // outlives static destructors that close handles
    }();
    return *instance;
}

RecordHeader* mapHeader(int fd) {
    void* header = mmap(nullptr, sizeof(RecordHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return header == MAP_FAILED ? nullptr : static_cast<RecordHeader*>(header);
}

// Zero-padded to 16 hex digits: a hash of 0x1f gives "000000000000001f".
std::string hexName(uint64_t hash) {
    char base[32];
    std::snprintf(base, sizeof base, "%016llx", static_cast<unsigned long long>(hash));
    return base;
}

std::shared_ptr<NamedEntry> openExisting(int recordFd, const std::string& recordPath, const std::string& fifoPath,
                                         uint64_t hash, const std::u16string& name, ObjectType type) {
    // The shared flock marks this process as a holder before anything else, so a stale check
    // elsewhere now fails.
    flock(recordFd, LOCK_SH);
    RecordHeader* header = mapHeader(recordFd);
    if (!header) {
        DWORD error = errorFromErrno(errno);
        close(recordFd);
        return fail(error, nullptr);
    }
    int fifoFd = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    // errno is read right after the open, before constructing the entry can change it.
    const DWORD fifoError = errorFromErrno(errno);
    // Built before the checks, so on each failure the entry's destructor unmaps, closes and, if no
    // one holds the record, removes it.
    auto entry = std::make_shared<NamedEntry>(recordPath, fifoPath, hash, recordFd, header, fifoFd);
    if (fifoFd < 0) return fail(fifoError, nullptr);
    if (!isPrivate(fifoFd, S_IFIFO)) return fail(ERROR_ACCESS_DENIED, nullptr);
    struct stat status;
    // The file must hold the header plus the declared data size, so a truncated record is refused.
    // nameLength is clamped to kMaxName before the compare.
    const bool whole = fstat(recordFd, &status) == 0 && status.st_size >= NamedEntry::kDataOffset &&
                       header->magic == kMagic &&
                       static_cast<uint64_t>(status.st_size) >= NamedEntry::kDataOffset + header->dataSize;
    const bool sameName =
        whole && std::u16string_view(header->name, std::min<size_t>(header->nameLength, kMaxName)) == name;
    if (!sameName || header->type != static_cast<uint32_t>(type)) return fail(ERROR_INVALID_HANDLE, nullptr);
    return entry;
}

std::shared_ptr<NamedEntry> createRecord(const std::string& recordPath, const std::string& fifoPath, uint64_t hash,
                                         const std::u16string& name, ObjectType type, const CreateSpec& spec) {
    // O_EXCL makes this call the creator. fchmod then sets the mode to exactly 0600, whatever the
    // umask.
    int recordFd = open(recordPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (recordFd < 0) return fail(errorFromErrno(errno), nullptr);
    flock(recordFd, LOCK_SH);
    fchmod(recordFd, 0600);
    RecordHeader* header = nullptr;
    if (ftruncate(recordFd, NamedEntry::kDataOffset + static_cast<off_t>(spec.dataSize)) != 0 ||
        !(header = mapHeader(recordFd))) {
        // ftruncate gives EFBIG or EINVAL for a size it cannot take, and that is reported as a
        // lack of memory.
        DWORD error = errno == EFBIG || errno == EINVAL ? ERROR_NOT_ENOUGH_MEMORY : errorFromErrno(errno);
        unlink(recordPath.c_str());
        close(recordFd);
        return fail(error, nullptr);
    }
    // Clears a fifo left by a removed stale record, so mkfifo does not fail with EEXIST.
    unlink(fifoPath.c_str());
    int fifoFd = -1;
    if (mkfifo(fifoPath.c_str(), 0600) == 0) {
        chmod(fifoPath.c_str(), 0600);
        fifoFd = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    }
    DWORD error = errorFromErrno(errno);
    auto entry = std::make_shared<NamedEntry>(recordPath, fifoPath, hash, recordFd, header, fifoFd);
    if (fifoFd < 0) return fail(error, nullptr);  // the entry removes both files
    // The header is filled in only after both files exist, and under the namespace lock held by
    // openNamedIn, so an opener that takes that lock never sees it half written.
    header->magic = kMagic;
    header->type = static_cast<uint32_t>(type);
    header->dataSize = spec.dataSize;
    header->dataReadOnly = spec.dataReadOnly ? 1 : 0;
    header->nameLength = static_cast<uint32_t>(name.size());
    name.copy(header->name, name.size());
    header->signal.initialise();
    header->signal.type = static_cast<uint32_t>(type);
    if (spec.initialise) spec.initialise(header->signal);
    return entry;
}

}  // namespace

bool canonicalName(LPCWSTR name, std::u16string& canonical) {
    canonical.clear();
    // A null or empty name means an unnamed object: canonical stays empty and the call succeeds.
    if (!name || !*name) return true;
    std::u16string_view view(name);
    // The length is checked before the prefix is stripped, so a prefixed name can be refused even
    // when its remainder would fit.
    if (view.size() > kMaxName) return fail(ERROR_FILENAME_EXCED_RANGE, false);
    // At most one prefix is removed, so "Global\\x", "Local\\x" and "x" all name the same object.
    // For "Local\\a\\b" the remainder "a\\b" fails with ERROR_PATH_NOT_FOUND.
    for (std::u16string_view prefix : {u"Global\\", u"Local\\"})
        if (hasPrefix(view, prefix)) {
            view.remove_prefix(prefix.size());
            break;
        }
    if (view.empty()) return fail(ERROR_INVALID_NAME, false);
    if (view.find(u'\\') != view.npos) return fail(ERROR_PATH_NOT_FOUND, false);
    canonical.assign(view);
    return true;
}

NamedEntry::NamedEntry(std::string recordPath, std::string fifoPath, uint64_t hash, int recordFd, void* header,
                       int fifoFd)
    : recordPath_(std::move(recordPath)),
      fifoPath_(std::move(fifoPath)),
      hash_(hash),
      recordFd_(recordFd),
      header_(header),
      level_(std::make_unique<LevelFd>(fifoFd, 1)) {}

NamedEntry::~NamedEntry() {
    // The destructor nests if the namespace lock is already held, as on a failed open.
    NamespaceLock lock(std::filesystem::path(recordPath_).parent_path());
    munmap(header_, sizeof(RecordHeader));
    level_.reset();
    // The record's descriptor must be closed first, because this process's own shared flock would
    // make the probe's exclusive flock fail. If another holder remains, the probe fails and both
    // files stay.
    close(recordFd_);
    int probe = open(recordPath_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (probe < 0) return;
    removeIfStale(probe, recordPath_, fifoPath_);
    close(probe);
}

void NamedEntry::unlinkIfLastHolder() {
    NamespaceLock lock(std::filesystem::path(recordPath_).parent_path());
    // Converting the shared lock drops it first; under the namespace lock nobody sees the gap.
    if (flock(recordFd_, LOCK_EX | LOCK_NB) == 0) {
        unlink(recordPath_.c_str());
        unlink(fifoPath_.c_str());
    }
    // Taken again whether or not the files were unlinked, so the open entry keeps marking a
    // holder.
    flock(recordFd_, LOCK_SH);
}

// These accessors read the shared mapping each time, so they see what any process last wrote.
// name() does not clamp nameLength, unlike the open paths.
ObjectType NamedEntry::type() const { return static_cast<ObjectType>(static_cast<RecordHeader*>(header_)->type); }
uint64_t NamedEntry::dataSize() const { return static_cast<RecordHeader*>(header_)->dataSize; }
bool NamedEntry::dataReadOnly() const { return static_cast<RecordHeader*>(header_)->dataReadOnly != 0; }
std::u16string_view NamedEntry::name() const {
    const auto* header = static_cast<const RecordHeader*>(header_);
    return {header->name, header->nameLength};
}
SignalRecord& NamedEntry::record() { return static_cast<RecordHeader*>(header_)->signal; }


std::shared_ptr<SignalCell> NamedEntry::openMember(const MemberId& id) {
    // Only named members can be reopened; they are found by hash in this record's directory.
    if (!id.named) return nullptr;
    return openNamedByHash(std::filesystem::path(recordPath_).parent_path(), id.identity);
}

std::function<void()> NamedEntry::settler() const {
    // Captures the directory and hash rather than the entry. When run, it reopens the entry and
    // takes and drops its RecordLock; when the record cannot be opened, it does nothing.
    return [directory = std::filesystem::path(recordPath_).parent_path(), hash = hash_] {
        if (const auto entry = openNamedByHash(directory, hash)) RecordLock lock(*entry);
    };
}

std::shared_ptr<NamedEntry> openNamed(const std::u16string& name, ObjectType type, const CreateSpec* create,
                                      bool& existed) {
    return openNamedIn(objectsDirectory(), name, type, create, existed);
}

std::shared_ptr<NamedEntry> openNamedIn(const std::filesystem::path& directory, const std::u16string& name,
                                        ObjectType type, const CreateSpec* create, bool& existed) {
    // The process cache is searched first. A live entry whose type or name differs fails with
    // ERROR_INVALID_HANDLE. The cache mutex stays held through all file work below, so threads of
    // a process open names one at a time.
    existed = false;
    const uint64_t hash = hashName(name);
    std::string recordPath = (directory / (hexName(hash) + ".obj")).string();
    std::string fifoPath = (directory / (hexName(hash) + ".fifo")).string();

    auto& processCache = cache();
    std::lock_guard cacheLock(processCache.mutex);
    if (auto found = processCache.entries.find(recordPath); found != processCache.entries.end()) {
        if (auto entry = found->second.lock()) {
            if (entry->type() != type || entry->name() != name) return fail(ERROR_INVALID_HANDLE, nullptr);
            existed = true;
            return entry;
        }
    }
    // Dead weak pointers are pruned here, so the map does not keep a slot for every name ever
    // opened.
    std::erase_if(processCache.entries, [](const auto& item) { return item.second.expired(); });

    NamespaceLock lock(directory);
    if (!lock.held()) return fail(errorFromErrno(errno), nullptr);
    // Opened before a record is made: nothing fails once a new mutex's record names its owner.
    WaitTable* table = type == ObjectType::Mapping ? nullptr : machineWaitTable(directory);
    if (type != ObjectType::Mapping && !table) return fail(errorFromErrno(errno), nullptr);
    std::shared_ptr<NamedEntry> entry;
    int recordFd = open(recordPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (recordFd < 0 && errno != ENOENT) return fail(errorFromErrno(errno), nullptr);
    // A record that is not a private regular file is refused rather than used.
    if (recordFd >= 0 && !isPrivate(recordFd, S_IFREG)) {
        close(recordFd);
        return fail(ERROR_ACCESS_DENIED, nullptr);
    }
    // Once a stale record is removed, the code goes on as if none existed: it creates a fresh one,
    // or fails with ERROR_FILE_NOT_FOUND without create.
    if (recordFd >= 0 && removeIfStale(recordFd, recordPath, fifoPath)) {
        close(recordFd);
        recordFd = -1;
    }
    if (recordFd >= 0) {
        existed = true;
        entry = openExisting(recordFd, recordPath, fifoPath, hash, name, type);
    } else if (!create) {
        return fail(ERROR_FILE_NOT_FOUND, nullptr);
    } else {
        entry = createRecord(recordPath, fifoPath, hash, name, type, *create);
    }
    if (!entry) return nullptr;
    entry->setWaitTable(table);
    // Overwrites any expired weak pointer at this path.
    processCache.entries[recordPath] = entry;
    return entry;
}

std::shared_ptr<NamedEntry> openNamedByHash(const std::filesystem::path& directory, uint64_t hash) {
    const std::string recordPath = (directory / (hexName(hash) + ".obj")).string();
    {
        auto& processCache = cache();
        std::lock_guard cacheLock(processCache.mutex);
        // A cache hit is returned without the type and name checks done by openNamedIn.
        if (auto found = processCache.entries.find(recordPath); found != processCache.entries.end())
            if (auto entry = found->second.lock()) return entry;
    }
    const int fd = open(recordPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    std::u16string name;
    ObjectType type{};
    struct stat status;
    // Name and type are recovered from a read-only header mapping. A wrong magic or an unreadable
    // header leaves the name empty, and the call returns null.
    if (isPrivate(fd, S_IFREG) && fstat(fd, &status) == 0 && status.st_size >= NamedEntry::kDataOffset) {
        void* mapped = mmap(nullptr, sizeof(RecordHeader), PROT_READ, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) {
            const auto* header = static_cast<const RecordHeader*>(mapped);
            if (header->magic == kMagic) {
                name.assign(header->name, std::min<size_t>(header->nameLength, kMaxName));
                type = static_cast<ObjectType>(header->type);
            }
            munmap(mapped, sizeof(RecordHeader));
        }
    }
    close(fd);
    bool existed = false;
    // The open goes through openNamedIn without create, so a record removed in between gives null
    // instead of being made again.
    return name.empty() ? nullptr : openNamedIn(directory, name, type, nullptr, existed);
}

}  // namespace win::sync
