// The owners of a wait's named mutexes that other threads own, watched while the wait sleeps. A mutex owned by a thread
// of this process is abandoned, and handed on, by that thread's own end. One owned by another process's thread may end
// with nothing run in it (killed, or gone through its process's exec): the wait sleeps on the word that shows the
// owner's end (units.h) besides what it waits for, counted among the mutex's watchers so that the word shows waiters
// and the kernel wakes one of them at that end. The read of the word and the sleep on what it held leave no gap: a word
// that changed meanwhile (the mutex released, taken by another, or its owner ended) ends the sleep at once. The woken
// wait takes the mutex's record lock at its next look, which abandons the mutex for the owner and wakes the other
// watchers (lending.h).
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

    // The words to sleep on, and what they held.
    std::span<const FutexWait> words() const { return words_; }
    // The objects whose owner is watched.
    const ObjectSet& watched() const { return watched_; }
    // A word showed no living owner: the wait must look again at once.
    bool ownerEnded() const { return ownerEnded_; }
    // The mark of the first mutex watched, or null. The wait names it for the kernel while it sleeps: should it die
    // once that mutex is handed to it, before its thread takes the mark, the kernel wakes a watcher there.
    uint32_t* firstMark() const { return firstMark_; }

private:
    std::vector<MutexObject*> mutexes_;
    std::vector<FutexWait> words_;
    ObjectSet watched_;
    bool ownerEnded_ = false;
    uint32_t* firstMark_ = nullptr;
};

}  // namespace win::sync
