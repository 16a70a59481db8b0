#include "sync_objects.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "fail.h"
#include "hand_off.h"
#include "lending.h"
#include "named_store.h"
#include "robust_locks.h"
#include "sync_steps.h"
#include "thread_object.h"
#include "units.h"
#include "win/sync.h"

namespace win::sync {
namespace {

// The state of an unnamed object: in this process's memory, with an eventfd.
class PrivateCell : public SignalCell {
public:
    explicit PrivateCell(int eventFd) : level_(eventFd, sizeof(uint64_t)) {
        record_.initialise();
        if (WaitTable* table = processWaitTable()) tables_.push_back(table);
    }
    ~PrivateCell() override {
        pthread_mutex_destroy(&record_.lock);
        pthread_mutex_destroy(&record_.ownerMark);
    }
    SignalRecord& record() override { return record_; }
    LevelFd& level() override { return level_; }
    WaitTable* waitTable() override { return processWaitTable(); }
    MemberId memberId() const override { return {reinterpret_cast<uint64_t>(this), false}; }
    // Only this process sees the record: a wait of any table may join, the machine's too when it also names a
    // named object.
    bool admit(WaitTable& table) override {
        if (std::ranges::find(tables_, &table) == tables_.end()) tables_.push_back(&table);
        return true;
    }
    std::span<WaitTable* const> queueTables() override { return tables_; }
    // A wait for all objects queued here names unnamed objects only, which it holds while it waits.
    SignalCell* memberInMemory(const MemberId& id) override {
        return id.named ? nullptr : reinterpret_cast<PrivateCell*>(id.identity);
    }
    std::shared_ptr<SignalCell> openMember(const MemberId&) override { return nullptr; }
    std::function<void()> settler() const override { return {}; }

private:
    SignalRecord record_;
    LevelFd level_;
    std::vector<WaitTable*> tables_;
};

enum class GivenUp { NotOwned, OnceLess, Whole };

// Gives up the mutex the calling thread owns once, or `whole` (the thread ends): once free, it is left `abandoned` or
// not, goes to the first queued wait that can take it, and the mark is given up once the change is written as done.
GivenUp giveUp(SignalCell& cell, bool whole, bool abandoned) {
    GivenUp given = GivenUp::NotOwned;
    changeHandingOff(cell, [&](RecordLock& lock, HandOff& handOff) {
        SignalRecord& record = lock.record();
        if (!ownedByCaller(record)) return;
        if (!whole && record.count > 1) {
            --record.count;
            given = GivenUp::OnceLess;
            return;
        }
        handOff.change([&](SignalRecord& changed) {
            freeMutex(changed, abandoned);
            return true;
        });
        giveUpMark(record);
        given = GivenUp::Whole;
    });
    return given;
}

// The mutexes the calling thread owns; those still owned when it ends are abandoned. Each is held here while owned:
// the record holds the thread's mark, which stays in the thread's robust list until given up.
class OwnedMutexes {
public:
    void add(const std::shared_ptr<SignalCell>& cell) {
        if (std::ranges::find(cells_, cell) == cells_.end()) cells_.push_back(cell);
    }
    void remove(const SignalCell& cell) {
        std::erase_if(cells_, [&](const auto& held) { return held.get() == &cell; });
    }
    ~OwnedMutexes() { abandonAll(); }
    void abandonAll() {
        for (const auto& cell : std::exchange(cells_, {})) giveUp(*cell, true, true);
    }

private:
    std::vector<std::shared_ptr<SignalCell>> cells_;
};

OwnedMutexes& ownedMutexes() {
    thread_local OwnedMutexes owned;
    return owned;
}

}  // namespace

void abandonOwnedMutexes() { ownedMutexes().abandonAll(); }

// ---- All kinds --------------------------------------------------------------------------------

SyncObject::~SyncObject() {
    if (!polled_) return;
    RecordLock lock(*cell_);
    lock.removePoller();
}

int SyncObject::waitFd() const {
    if (!polled_.exchange(true)) {
        RecordLock lock(*cell_);
        lock.addPoller();
    }
    return cell_->level().fd();
}

// Counted like any other poller, whether or not the descriptor was handed out meanwhile.
int SyncObject::beginPoll() const {
    RecordLock lock(*cell_);
    lock.addPoller();
    return cell_->level().fd();
}

void SyncObject::endPoll() const {
    RecordLock lock(*cell_);
    lock.removePoller();
}

uint32_t SyncObject::wakeSequence() const { return __atomic_load_n(&cell_->record().wakeSequence, __ATOMIC_SEQ_CST); }

bool SyncObject::tryAcquire() {
    const Taker me = callingThread();
    RecordLock lock(*cell_);
    if (!canTake(lock.record(), me)) {
        lock.dropStaleUnits();
        return false;
    }
    const bool abandoned = takesAbandoned(lock.record(), me);
    takeUnit(lock, me);
    taken(abandoned);
    return true;
}

// Counted before the member joins, so that a set never finds the count short of the queue.
bool SyncObject::join(WaitTable& table, WaitTicket ticket, uint32_t index, bool forAll) {
    RecordLock lock(*cell_);
    if (!cell_->admit(table)) return false;
    SignalRecord& record = lock.record();
    const Taker me = callingThread();
    if (!forAll && canTake(record, me)) {
        const bool abandoned = takesAbandoned(record, me);
        if (table.claimOwn(ticket, WaitTable::kClaimedAny + index)) {
            takeUnit(lock, me);
            taken(abandoned);
        }
        return false;
    }
    ++record.queued;
    if (forAll) ++record.queuedAll;
    table.join(ticket, index, record.joins++);
    return true;
}

// A set that claims a wait takes it out of the queue first, so a claimed wait needs no lock that its setter holds.
void SyncObject::leave(WaitTable& table, WaitTicket ticket, uint32_t index, bool forAll) {
    if (!table.isJoined(ticket, index)) return;
    RecordLock lock(*cell_);
    lock.dequeue(table, ticket, index, forAll);
}

// A claim made by the wait itself, or one whose change is written as done, leaves nothing to settle. A holder still in
// the change lives, and finishes it.
void SyncObject::acceptClaim(WaitTicket) {
    if (inProgress(record())) RecordLock tried(*cell_, std::try_to_lock);
}

// ---- Events ------------------------------------------------------------------------------------

void EventObject::undoAcquire() {
    if (!record().manualReset) set();
}

// An event's wake sequence moves only when it is set (or found set by the next holder of a lock whose holder died).
bool EventObject::releasedBetween(uint32_t before, uint32_t after) const {
    return record().manualReset && before != after;
}

// A set of an auto-reset event while waits sleep on it goes to one of them, and the event stays unsignalled.
void EventObject::set() {
    changeHandingOff(cell(), [](RecordLock&, HandOff& handOff) {
        handOff.change([](SignalRecord& record) {
            if (record.count != 0) return false;
            record.count = 1;
            return true;
        });
    });
}

void EventObject::reset() {
    RecordLock lock(cell());
    SignalRecord& record = lock.record();
    if (record.count == 0) return;
    record.count = 0;
    lock.lower();
}

// ---- Semaphores --------------------------------------------------------------------------------

void SemaphoreObject::undoAcquire() { release(1, nullptr); }

// What waits sleep for goes to them; only the rest stays in the count.
bool SemaphoreObject::release(LONG count, LONG* previous) {
    if (count <= 0) return fail(ERROR_INVALID_PARAMETER, false);
    bool released = false;
    changeHandingOff(cell(), [&](RecordLock&, HandOff& handOff) {
        released = handOff.change([&](SignalRecord& record) {
            if (count > record.maximum - record.count) return false;
            if (previous) *previous = record.count;
            record.count += count;
            return true;
        });
    });
    return released || fail(ERROR_TOO_MANY_POSTS, false);
}

// ---- Mutexes -----------------------------------------------------------------------------------

void MutexObject::taken(bool abandoned) {
    lastAcquireAbandoned_ = abandoned;
    registerOwner();
}

void MutexObject::undoAcquire() { release(std::exchange(lastAcquireAbandoned_, false)); }

bool MutexObject::takeAbandoned() { return std::exchange(lastAcquireAbandoned_, false); }

bool MutexObject::release(bool stillAbandoned) {
    const GivenUp given = giveUp(cell(), false, stillAbandoned);
    if (given == GivenUp::NotOwned) return fail(ERROR_NOT_OWNER, false);
    if (given == GivenUp::Whole) ownedMutexes().remove(cell());
    return true;
}

void MutexObject::registerOwner() { ownedMutexes().add(sharedCell()); }

void MutexObject::acceptClaim(WaitTicket ticket) {
    RecordLock lock(cell());
    takeAsHeir(lock, ticket, false);
}

void MutexObject::takenInWaitForAll(RecordLock& lock, std::optional<WaitTicket> claim) {
    if (claim) takeAsHeir(lock, *claim, true);
    else registerOwner();
}

void MutexObject::takeAsHeir(RecordLock& lock, WaitTicket ticket, bool forAll) {
    SignalRecord& record = lock.record();
    if (record.heir != ticket) return;
    atStep(Step::HeirLocked);
    lastAcquireAbandoned_ = record.abandoned != 0;
    record.abandoned = 0;
    takeMarkAsHeir(lock, forAll);
    registerOwner();
}

// An owner of this process abandons the mutex as it ends, or ends with the process.
std::optional<FutexWait> MutexObject::watchOwner() {
    if (!cell().memberId().named) return std::nullopt;
    RecordLock lock(cell());
    SignalRecord& record = lock.record();
    uint32_t* word = ownedInThisProcess(record) ? nullptr : ownerWord(cell());
    if (!word) return std::nullopt;
    __atomic_add_fetch(&record.markWatchers, 1, __ATOMIC_SEQ_CST);
    return FutexWait{word, showWaiters(word)};
}

void MutexObject::unwatchOwner() { __atomic_sub_fetch(&record().markWatchers, 1, __ATOMIC_SEQ_CST); }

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
        privateCell->record().type = static_cast<uint32_t>(Object::kType);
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
