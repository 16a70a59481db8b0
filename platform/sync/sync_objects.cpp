#include "sync_objects.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fail.h"
#include "named_store.h"
#include "thread_object.h"
#include "win/sync.h"

namespace win::sync {
namespace {

// The state of an unnamed object: in this process's memory, with an eventfd.
class PrivateCell : public SignalCell {
public:
    explicit PrivateCell(int eventFd) : level_(eventFd, sizeof(uint64_t)) { record_.initialise(); }
    ~PrivateCell() override { pthread_mutex_destroy(&record_.lock); }
    SignalRecord& record() override { return record_; }
    LevelFd& level() override { return level_; }
    WaitTable* waitTable() override { return &processWaitTable(); }
    // Only this process sees the record: its queue names any table by its address.
    std::optional<uint64_t> tagOf(WaitTable& table) override { return reinterpret_cast<uint64_t>(&table); }

private:
    SignalRecord record_;
    LevelFd level_;
};

// The mutexes the calling thread owns; those still owned when it ends are abandoned.
class OwnedMutexes {
public:
    void add(const std::shared_ptr<SignalCell>& cell) { cells_.push_back(cell); }
    void remove(const SignalCell& cell) {
        std::erase_if(cells_, [&](const auto& weak) {
            auto held = weak.lock();
            return !held || held.get() == &cell;
        });
    }
    ~OwnedMutexes() { abandonAll(); }
    void abandonAll() {
        const pid_t tid = gettid();
        for (const auto& weak : cells_) {
            auto cell = weak.lock();
            if (!cell) continue;
            RecordLock lock(*cell, MutexObject::isSignalled);
            SignalRecord& record = lock.record();
            if (record.count == 0 || record.ownerTid != tid) continue;
            record.count = 0;
            record.ownerPid = record.ownerTid = 0;
            record.abandoned = 1;
            lock.signalled();
        }
        cells_.clear();
    }

private:
    std::vector<std::weak_ptr<SignalCell>> cells_;
};

OwnedMutexes& ownedMutexes() {
    thread_local OwnedMutexes owned;
    return owned;
}

// A thread that has ended but whose process is not reaped yet still takes signals; its state tells.
bool threadIsZombie(pid_t pid, pid_t tid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    const std::string_view stat(text, static_cast<size_t>(got));
    const size_t nameEnd = stat.rfind(')');  // the command name may hold anything
    if (nameEnd == std::string_view::npos || nameEnd + 2 >= stat.size()) return false;
    const char state = stat[nameEnd + 2];
    return state == 'Z' || state == 'X';
}

// No living thread owns the mutex: none is recorded (its owner died while taking it), the thread
// has ended, or it has ended and its process waits to be reaped.
bool threadIsGone(pid_t pid, pid_t tid) {
    if (pid <= 0 || tid <= 0) return true;
    if (syscall(SYS_tgkill, pid, tid, 0) != 0) return errno == ESRCH;
    return threadIsZombie(pid, tid);
}

}  // namespace

void abandonOwnedMutexes() { ownedMutexes().abandonAll(); }

// ---- All kinds --------------------------------------------------------------------------------

SyncObject::~SyncObject() {
    if (!polled_) return;
    RecordLock lock(*cell_, isSignalled_);
    lock.removePoller();
}

int SyncObject::waitFd() const {
    if (!polled_.exchange(true)) {
        RecordLock lock(*cell_, isSignalled_);
        lock.addPoller();
    }
    return cell_->level().fd();
}

// Counted like any other poller, whether or not the descriptor was handed out meanwhile.
int SyncObject::beginPoll() const {
    RecordLock lock(*cell_, isSignalled_);
    lock.addPoller();
    return cell_->level().fd();
}

void SyncObject::endPoll() const {
    RecordLock lock(*cell_, isSignalled_);
    lock.removePoller();
}

uint32_t SyncObject::wakeSequence() const { return __atomic_load_n(&cell_->record().wakeSequence, __ATOMIC_SEQ_CST); }

bool SyncObject::takeSignalled() {
    RecordLock lock(*cell_, isSignalled_);
    SignalRecord& record = lock.record();
    if (!isSignalled_(record)) {
        lock.dropStaleUnits();
        return false;
    }
    takeUnit(record);
    if (!isSignalled_(record)) lock.lower();
    return true;
}

bool SyncObject::join(WaitTable& table, WaitTicket ticket, uint32_t index) {
    const auto tag = cell_->tagOf(table);
    if (!tag) return false;
    RecordLock lock(*cell_, isSignalled_);
    SignalRecord& record = lock.record();
    if (!isSignalled_(record)) return record.waiters.add({*tag, ticket, index, 0}, cell_->machineTable());
    if (table.claimOwn(ticket, index)) {
        takeUnit(record);
        if (!isSignalled_(record)) lock.lower();
    }
    return false;
}

void SyncObject::leave(WaitTable& table, WaitTicket ticket) {
    const auto tag = cell_->tagOf(table);
    if (!tag) return;
    RecordLock lock(*cell_, isSignalled_);
    lock.record().waiters.remove(*tag, ticket);
}

// ---- Events ------------------------------------------------------------------------------------

void EventObject::takeUnit(SignalRecord& record) {
    if (!record.manualReset) record.count = 0;
}

void EventObject::undoAcquire() {
    if (!cell().record().manualReset) set();
}

// An event's wake sequence moves only when it is set (or found set by the next holder of a lock whose holder died).
bool EventObject::releasedBetween(uint32_t before, uint32_t after) const {
    return cell().record().manualReset && before != after;
}

// A set of an auto-reset event while waits sleep on it goes to one of them, and the event stays unsignalled.
void EventObject::set() {
    RecordLock lock(cell(), isSignalled);
    SignalRecord& record = lock.record();
    if (record.count != 0 || (!record.manualReset && lock.handToWaiter())) return;
    record.count = 1;
    lock.signalled();
}

void EventObject::reset() {
    RecordLock lock(cell(), isSignalled);
    SignalRecord& record = lock.record();
    if (record.count == 0) return;
    record.count = 0;
    lock.lower();
}

// ---- Semaphores --------------------------------------------------------------------------------

void SemaphoreObject::undoAcquire() { release(1, nullptr); }

// What waits sleep for goes to them; only the rest raises the count.
bool SemaphoreObject::release(LONG count, LONG* previous) {
    if (count <= 0) return fail(ERROR_INVALID_PARAMETER, false);
    RecordLock lock(cell(), isSignalled);
    SignalRecord& record = lock.record();
    if (count > record.maximum - record.count) return fail(ERROR_TOO_MANY_POSTS, false);
    if (previous) *previous = record.count;
    while (count > 0 && lock.handToWaiter()) --count;
    if (count == 0) return true;
    if (record.count == 0) lock.signalled();
    record.count += count;
    return true;
}

// ---- Mutexes -----------------------------------------------------------------------------------

bool MutexObject::tryAcquire() {
    const pid_t tid = gettid();
    RecordLock lock(cell(), isSignalled);
    SignalRecord& record = lock.record();
    if (record.count > 0 && record.ownerTid == tid && record.ownerPid == getpid()) {
        ++record.count;
        lastAcquireAbandoned_ = false;
        return true;
    }
    if (record.count > 0 && !threadIsGone(record.ownerPid, record.ownerTid)) {
        lock.dropStaleUnits();
        return false;
    }
    lastAcquireAbandoned_ = record.count > 0 || record.abandoned;
    record.count = 1;
    record.ownerPid = getpid();
    record.ownerTid = tid;
    record.abandoned = 0;
    lock.lower();
    ownedMutexes().add(sharedCell());
    return true;
}

void MutexObject::undoAcquire() { release(std::exchange(lastAcquireAbandoned_, false)); }

bool MutexObject::takeAbandoned() { return std::exchange(lastAcquireAbandoned_, false); }

bool MutexObject::release(bool stillAbandoned) {
    const pid_t tid = gettid();
    RecordLock lock(cell(), isSignalled);
    SignalRecord& record = lock.record();
    if (record.count == 0 || record.ownerTid != tid || record.ownerPid != getpid())
        return fail(ERROR_NOT_OWNER, false);
    if (--record.count > 0) return true;
    record.ownerPid = record.ownerTid = 0;
    record.abandoned = stillAbandoned ? 1 : 0;
    lock.signalled();
    ownedMutexes().remove(cell());
    return true;
}

void MutexObject::registerOwner() { ownedMutexes().add(sharedCell()); }

bool MutexObject::ownedElsewhere() {
    RecordLock lock(cell(), isSignalled);
    const SignalRecord& record = lock.record();
    return record.count > 0 && record.ownerTid != gettid();
}

// ---- Handles -----------------------------------------------------------------------------------

template <class Object>
HANDLE createSyncHandle(LPCWSTR name, const std::function<void(SignalRecord&)>& initialise,
                        std::shared_ptr<Object>* created) {
    std::u16string canonical;
    if (!canonicalName(name, canonical)) return nullptr;
    std::shared_ptr<SignalCell> cell;
    bool existed = false;
    if (canonical.empty()) {
        int eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (eventFd < 0) return fail(ERROR_TOO_MANY_OPEN_FILES, nullptr);
        auto privateCell = std::make_shared<PrivateCell>(eventFd);
        initialise(privateCell->record());
        cell = std::move(privateCell);
    } else {
        CreateSpec spec{0, false, initialise};
        cell = openNamed(canonical, Object::kType, &spec, existed);
        if (!cell) return nullptr;
    }
    auto object = std::make_shared<Object>(std::move(cell));
    if (created && !existed) *created = object;
    HANDLE handle = insertHandle(object);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

template <class Object>
HANDLE openSyncHandle(LPCWSTR name) {
    std::u16string canonical;
    if (!canonicalName(name, canonical)) return nullptr;
    if (canonical.empty()) return fail(ERROR_INVALID_PARAMETER, nullptr);
    bool existed = false;
    auto cell = openNamed(canonical, Object::kType, nullptr, existed);
    if (!cell) return nullptr;
    return insertHandle(std::make_shared<Object>(std::move(cell)));
}

template HANDLE createSyncHandle<EventObject>(LPCWSTR, const std::function<void(SignalRecord&)>&,
                                              std::shared_ptr<EventObject>*);
template HANDLE createSyncHandle<SemaphoreObject>(LPCWSTR, const std::function<void(SignalRecord&)>&,
                                                  std::shared_ptr<SemaphoreObject>*);
template HANDLE createSyncHandle<MutexObject>(LPCWSTR, const std::function<void(SignalRecord&)>&,
                                              std::shared_ptr<MutexObject>*);
template HANDLE openSyncHandle<EventObject>(LPCWSTR);
template HANDLE openSyncHandle<SemaphoreObject>(LPCWSTR);
template HANDLE openSyncHandle<MutexObject>(LPCWSTR);

}  // namespace win::sync
