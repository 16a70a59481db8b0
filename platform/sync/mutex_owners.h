// The processes that own a wait's mutexes, seen by the wait that sleeps for them. A mutex whose owner is a thread of
// this process is abandoned, and its waits woken, by that thread's own end. One owned by a thread of another process
// is abandoned when that process ends, which nothing in the mutex shows: the wait sleeps in poll with a descriptor of
// the process (a pidfd, shared by the waits of this process that watch it), readable once it has ended.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "hand_over.h"
#include "sync_objects.h"

namespace win::sync {

class WatchedProcess;

class MutexOwners {
public:
    // Reads the owners of the mutexes among `objects` (null where one is no event, semaphore or mutex) that `looked`
    // names, before the wait sleeps.
    void read(std::span<SyncObject* const> objects, const ObjectSet& looked);
    // A process other than this one owns one of them.
    bool ownedElsewhere() const { return !owned_.empty(); }
    // The descriptors that show those processes' ends.
    std::vector<int> descriptors() const;
    // One of those processes could not be given a descriptor: the wait must look again now and then.
    bool unwatched() const { return unwatched_; }
    // An owner has ended since the wait looked at its mutex: the wait must look again at once.
    bool ended() const { return ended_; }
    // A mutex read as owned by another process has changed hands since: checked once the wait polls the mutexes, when a
    // release shows on their descriptors.
    bool changedHands() const;

private:
    struct Owned {
        MutexObject* mutex;
        Taker owner;
    };
    void watch(SyncObject* object);

    std::vector<Owned> owned_;
    std::vector<std::shared_ptr<const WatchedProcess>> processes_;
    bool unwatched_ = false;
    bool ended_ = false;
};

}  // namespace win::sync
