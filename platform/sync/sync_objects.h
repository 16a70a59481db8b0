// Events, semaphores and mutexes over a SignalCell, and how their handles are made.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "signal_cell.h"
#include "units.h"
#include "win/base.h"
#include "win/text.h"

namespace win::sync {

class SyncObject : public Waitable {
public:
    explicit SyncObject(std::shared_ptr<SignalCell> cell) : cell_(std::move(cell)) {}
    ~SyncObject() override;

    // Handing the descriptor out makes the object keep it in step while this handle lives.
    int waitFd() const override;
    // Kept in step from beginPoll() to endPoll() as well (so setting and resetting an object nobody polls
    // costs no system call).
    int beginPoll() const override;
    void endPoll() const override;
    // Takes a unit for the calling thread, under the lock: false (and nothing taken) when there is none.
    bool tryAcquire() override;

    // A wait on such objects sleeps on their wake sequences instead: read them before looking at
    // the objects, then sleep until one moves on.
    uint32_t wakeSequence() const;
    SignalCell& cell() const { return *cell_; }
    SignalRecord& record() const { return cell_->record(); }
    // The object was signalled for every waiter between two readings of its wake sequence, though it
    // may be unsignalled again: a manual-reset event set meanwhile.
    virtual bool releasedBetween(uint32_t, uint32_t) const { return false; }

    // An auto-reset event, a semaphore or a mutex hands a set or release to a sleeping wait: such a wait joins its
    // queue.
    virtual bool handsOver() const { return false; }
    // A wait of `table` that sleeps for the object at `index` among its objects joins its queue. A wait for any object
    // takes a unit that is there instead, claiming itself for it (unless a claim came first). True once it is queued.
    bool join(WaitTable& table, WaitTicket ticket, uint32_t index, bool forAll);
    // The wait ends: it leaves the queue.
    void leave(WaitTable& table, WaitTicket ticket, uint32_t index, bool forAll);
    // A wait for any object was claimed for this one, by a set or by itself: before it returns, it tries the record's
    // lock when the record shows a change or a unit in progress (lending.h), so that one whose holder died is settled.
    virtual void acceptClaim(WaitTicket ticket);
    // The calling thread took the object in a wait for all of its objects, under its lock: given to the wait's `claim`
    // by a set, or taken itself.
    virtual void takenInWaitForAll(RecordLock&, std::optional<WaitTicket>) {}

protected:
    const std::shared_ptr<SignalCell>& sharedCell() const { return cell_; }
    // Under the lock, just after the calling thread took a unit: whether the unit was an abandoned mutex.
    virtual void taken(bool) {}

private:
    std::shared_ptr<SignalCell> cell_;
    mutable std::atomic<bool> polled_{false};
};

class EventObject : public SyncObject, public IoCompletionSignal {
public:
    explicit EventObject(std::shared_ptr<SignalCell> cell) : SyncObject(std::move(cell)) {}
    void setSignal() override { set(); }
    void resetSignal() override { reset(); }
    static constexpr ObjectType kType = ObjectType::Event;
    void undoAcquire() override;
    bool releasedBetween(uint32_t before, uint32_t after) const override;
    bool handsOver() const override { return !record().manualReset; }
    void set();
    void reset();
};

class SemaphoreObject : public SyncObject {
public:
    explicit SemaphoreObject(std::shared_ptr<SignalCell> cell) : SyncObject(std::move(cell)) {}
    static constexpr ObjectType kType = ObjectType::Semaphore;
    void undoAcquire() override;
    bool handsOver() const override { return true; }
    // False with the error set when the count would pass the maximum.
    bool release(LONG count, LONG* previous);
};

class MutexObject : public SyncObject {
public:
    explicit MutexObject(std::shared_ptr<SignalCell> cell) : SyncObject(std::move(cell)) {}
    static constexpr ObjectType kType = ObjectType::Mutex;
    void undoAcquire() override;
    bool takeAbandoned() override;
    bool handsOver() const override { return true; }
    // Handed to the wait by a set: its thread takes the mark (units.h), and owns it.
    void acceptClaim(WaitTicket ticket) override;
    void takenInWaitForAll(RecordLock& lock, std::optional<WaitTicket> claim) override;
    // False with ERROR_NOT_OWNER unless the calling thread owns it. `stillAbandoned` gives back an
    // abandoned mutex that a wait took and had to return.
    bool release(bool stillAbandoned = false);
    // The calling thread owns it now (created owned, or taken): the thread's end abandons it.
    void registerOwner();

    // A wait about to sleep watches the owner of a named mutex that another thread owns: the word that shows the
    // owner's end and what it holds, the wait counted among its watchers (units.h); none when there is none to watch.
    std::optional<FutexWait> watchOwner();
    void unwatchOwner();

private:
    void taken(bool abandoned) override;
    // The wait's thread takes the mark of the mutex handed to it, under the lock; `forAll`: in a wait for all objects.
    void takeAsHeir(RecordLock& lock, WaitTicket ticket, bool forAll);

    bool lastAcquireAbandoned_ = false;
};

// A new handle for a new or existing object of that kind. `initialise` sets up a new object's record.
// Sets ERROR_ALREADY_EXISTS when the name existed, else 0.
template <class Object>
HANDLE createSyncHandle(LPCWSTR name, const std::function<void(SignalRecord&)>& initialise,
                        std::shared_ptr<Object>* created = nullptr);
// A new handle for an existing named object of that kind.
template <class Object>
HANDLE openSyncHandle(LPCWSTR name);

}  // namespace win::sync
