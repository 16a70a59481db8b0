// The owners of a wait's named mutexes that other threads own, watched while the wait sleeps. A mutex owned by a thread
// of this process is abandoned, and handed on, by that thread's own end. One owned by another process's thread may end
// with nothing run in it (killed, or gone through its process's exec): the wait sleeps on the word that shows the
// owner's end (units.h) besides what it waits for, counted among the mutex's watchers so that the word shows waiters
// and the kernel wakes one of them at that end. The read of the word and the sleep on what it held leave no gap: a word
// that changed meanwhile (the mutex released, taken by another, or its owner ended) ends the sleep at once. The woken
// wait takes the mutex's record lock at its next look, which abandons the mutex for the owner and wakes the other
// watchers (lending.h).
//
// A mutex handed to a sleeping wait is its thread's before that thread takes the mark, and the watchers sleep on the
// mark: a thread killed in between would leave them asleep. So each watcher also sleeps on the mutex's alarm, a word
// that stays 0, and names the alarm of its first watched mutex as its robust list's pending operation while it sleeps
// (and its heir does, until it holds the mark): the kernel wakes one sleeper on a pending operation whose owner bits are
// 0 when the thread that named it dies, and writes nothing there, whatever the dead thread's id.
#pragma once

#include <span>
#include <vector>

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
    // or mutex).
    void watch(std::span<SyncObject* const> objects);
    // Once the wait woke.
    void stop();

    // The words to sleep on, and what they held: the owners' words, then the alarms.
    std::span<const FutexWait> words() const { return words_; }
    // The objects whose owner is watched.
    const ObjectSet& watched() const { return watched_; }
    // A word showed no living owner: the wait must look again at once.
    bool ownerEnded() const { return ownerEnded_; }
    // The alarm of the first mutex watched, which the wait names to the kernel while it sleeps; null when none is.
    uint32_t* firstAlarm() const { return mutexes_.empty() ? nullptr : words_[mutexes_.size()].word; }

private:
    std::vector<MutexObject*> mutexes_;
    std::vector<FutexWait> words_;
    ObjectSet watched_;
    bool ownerEnded_ = false;
};

}  // namespace win::sync
