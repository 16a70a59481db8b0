// The owners of a wait's named mutexes that threads of other processes own, watched while the wait sleeps. A mutex
// owned by a thread of this process is abandoned, and handed on, by that thread's own end, or ends with the process. One
// owned by another process's thread may end with nothing run in it (killed, or gone through its process's exec): the
// wait sleeps on the word that shows the owner's end (units.h) besides what it waits for, counted among the mutex's
// watchers so that the word shows waiters and the kernel wakes one of them at that end. The read of the word and the
// sleep on what it held leave no gap: a word that changed meanwhile (the mutex released, taken by another, or its owner
// ended) ends the sleep at once. Row: the mutex step table's first wait held at WaiterSleeping while its owner is
// killed, alone (a read again before the sleep sleeps on the dead owner's word).
//
// Whom the word names changes as the mutex changes hands, and the watchers follow it without waking:
//   - handed by its owner to a sleeping wait, the mutex is that wait's thread's before the thread takes the mark (its
//     heir). Whatever the heir does meanwhile (it sleeps, has just woken, holds the record's lock, or is inside the C
//     library's taking of a lock), it holds its slot's robust lock, which the kernel marks at its end. So the holder
//     that names the heir, before it gives up the record's lock, moves the watchers asleep on the mark to the heir's
//     slot lock and shows waiters there (watchTheHeir, units.h). Rows: the heir table of the mutex step tables, the heir
//     stopped then killed just woken, holding the record's lock and inside its taking, waiting for one mutex or for
//     several (without the move, the next wait is not served).
//   - the heir may be dead before the watchers are moved (the owner stopped after handing it the mutex, the heir woken
//     by another object and killed): they are woken instead. Row: the heir table's heir woken by another object while
//     its owner holds the record (without the wake, the moved watchers sleep on a dead heir's lock).
//   - the heir takes the mark: the watchers asleep on its slot lock are moved to the mark, or woken when the heir's wait
//     is for all objects, heir of all its mutexes at once (their watchers share its slot lock). Row: the heir table's
//     owner that took the mutex as heir (without the move, the next wait sleeps on that owner's freed slot lock, and
//     the next heir's death wakes nobody).
//   - the owner ends: the next holder of the record's lock abandons the mutex and wakes every wait asleep on the dead
//     owner's word (lending.h); they look again.
//
// The kernel wakes one watcher at an owner's or heir's end, which takes the record's lock at its next look, or as it
// leaves the mutex's queue when it returns without another look (another object satisfied it, or its time passed), so
// that the wake it took is not lost to the mutex's other waits. Rows: the heir table's wait woken by the heir's death
// and held there while an event is set for it.
//
// The watcher the kernel wakes may be a thread of the dying process itself (another wait of it for the mutex, moved to
// the heir's slot lock with the others, or its relay), killed with it before it ran. So a watcher asleep names its
// machine's bell to the kernel as its robust list's pending operation, and sleeps on it too (wait_table_header.h): its
// death wakes a thread asleep on the bell, which wakes them all to look at their owners again. Rows: the heir table's
// heir killed at once, its threads on one processor, with a second thread of its process waiting for the mutex after
// it, and a wait for another mutex asleep first in this process (without the bell's wake at that thread's death, or
// without the wake of them all, the next wait is not served).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "futex_relay.h"
#include "hand_over.h"
#include "sync_objects.h"

namespace win::sync {

class MutexOwners {
public:
    MutexOwners() = default;
    ~MutexOwners() { stop(); }
    MutexOwners(const MutexOwners&) = delete;
    MutexOwners& operator=(const MutexOwners&) = delete;

    // Before the wait sleeps: watches the owners of the mutexes among `objects` (null where one is no event, semaphore
    // or mutex), each looked at under its record's lock.
    void watch(std::span<SyncObject* const> objects);
    // Once the wait woke.
    void stop();

    // The words to sleep on, and what they held.
    std::span<const FutexWait> words() const { return words_; }
    // The bell of the machine of the watched mutexes (wait_table_header.h), and what it held; none when none is watched.
    std::optional<FutexWait> bell() const { return bell_; }
    // The same for the relay of a wait that sleeps in poll, each with what settles its mutex.
    std::vector<RelayedWord> relayedWords() const;
    // The objects whose owner is watched.
    const ObjectSet& watched() const { return watched_; }
    // A word showed no living owner: the wait must look again at once.
    bool ownerEnded() const { return ownerEnded_; }

private:
    std::vector<MutexObject*> mutexes_;
    std::vector<FutexWait> words_;
    std::optional<FutexWait> bell_;
    ObjectSet watched_;
    bool ownerEnded_ = false;
};

}  // namespace win::sync
