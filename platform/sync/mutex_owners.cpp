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
        if (!showsALivingThread(word->seen)) ownerEnded_ = true;
    }
    for (MutexObject* mutex : mutexes_) words_.push_back({mutex->alarmWord(), 0});
}

void MutexOwners::stop() {
    for (MutexObject* mutex : mutexes_) mutex->unwatchOwner();
    mutexes_.clear();
    words_.clear();
    watched_.reset();
    ownerEnded_ = false;
}

}  // namespace win::sync
