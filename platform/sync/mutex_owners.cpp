/*
 * Gathers, for a wait about to sleep, the futex word of each mutex among its objects whose owner
 * can be watched, a single bell taken from their wait table, and the indexes that are watched.
 * stop clears all of it, so an instance can watch again, and the destructor calls it.
 */
#include "mutex_owners.h"

#include "units.h"

namespace win::sync {

void MutexOwners::watch(std::span<SyncObject* const> objects) {
    for (size_t i = 0; i < objects.size(); ++i) {
        auto* mutex = dynamic_cast<MutexObject*>(objects[i]);
        const std::optional<FutexWait> word = mutex ? mutex->watchOwner() : std::nullopt;
        if (!word) continue;
        mutexes_.push_back(mutex);
        words_.push_back(*word);
        watched_[i] = true;
        // Only the first watched mutex that has a wait table supplies the bell; later mutexes
        // leave it as it is.
        if (WaitTable* table = mutex->cell().waitTable(); table && !bell_)
            bell_ = FutexWait{table->bell(), __atomic_load_n(table->bell(), __ATOMIC_SEQ_CST)};
        // An owner already gone is seen from this first read, so the caller looks again at once
        // instead of sleeping.
        if (!showsALivingThread(word->seen)) ownerEnded_ = true;
    }
}

void MutexOwners::stop() {
    for (MutexObject* mutex : mutexes_) mutex->unwatchOwner();
    mutexes_.clear();
    words_.clear();
    bell_.reset();
    watched_.reset();
    ownerEnded_ = false;
}

std::vector<RelayedWord> MutexOwners::relayedWords() const {
    std::vector<RelayedWord> relayed;
    for (size_t i = 0; i < mutexes_.size(); ++i) relayed.push_back({words_[i], mutexes_[i]->cell().settler()});
    return relayed;
}

}  // namespace win::sync
