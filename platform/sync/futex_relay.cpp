#include "futex_relay.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "doorbells.h"
#include "robust_locks.h"

namespace win::sync {
namespace {

class Relay {
public:
    int watch(std::span<const FutexWait> words, uint32_t* alarm);
    void stop(int fd);

private:
    struct Watched {
        FutexWait word;
        int fd;
        uint32_t* alarm;  // the wait's, or null
    };

    static void* run(void* relay);
    // The words to sleep on, the first the relay's own: a change of what it watches wakes it. The alarm to name, or
    // null.
    size_t sleepList(std::array<futex_waitv, FUTEX_WAITV_MAX>& list, uint32_t*& alarm);
    // After a sleep: rings and forgets the words that changed, and the word the relay was woken on (an alarm is woken
    // without a change). A wake on a word that no wait watches any more goes on to another sleeper of the word, which
    // may watch it.
    void ringChanged(const futex_waitv* woken);
    void changed();  // under the lock

    std::mutex mutex_;
    std::vector<Watched> watched_;
    std::vector<int> idle_;  // descriptors of waits that stopped, for the next
    uint32_t changes_ = 0;   // futex word
    bool started_ = false;
};

int Relay::watch(std::span<const FutexWait> words, uint32_t* alarm) {
    std::lock_guard lock(mutex_);
    if (watched_.size() + words.size() >= FUTEX_WAITV_MAX) return -1;
    if (!started_) {
        // The relay takes none of the process's signals: they stay the application's threads'.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        pthread_t thread;
        const bool created = pthread_create(&thread, nullptr, run, this) == 0;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!created) return -1;
        pthread_detach(thread);
        started_ = true;
    }
    int fd = -1;
    if (idle_.empty()) {
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) return -1;
    } else {
        fd = idle_.back();
        idle_.pop_back();
    }
    for (const FutexWait& word : words) watched_.push_back({word, fd, alarm});
    changed();
    return fd;
}

void Relay::stop(int fd) {
    std::lock_guard lock(mutex_);
    const size_t before = watched_.size();
    std::erase_if(watched_, [fd](const Watched& watched) { return watched.fd == fd; });
    if (watched_.size() != before) changed();
    drainDoorbell(fd);
    idle_.push_back(fd);
}

void Relay::changed() {
    __atomic_add_fetch(&changes_, 1, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &changes_, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

size_t Relay::sleepList(std::array<futex_waitv, FUTEX_WAITV_MAX>& list, uint32_t*& alarm) {
    std::lock_guard lock(mutex_);
    alarm = watched_.empty() ? nullptr : watched_.front().alarm;
    size_t count = 0;
    list[count++] = {__atomic_load_n(&changes_, __ATOMIC_SEQ_CST), reinterpret_cast<uintptr_t>(&changes_), FUTEX_32, 0};
    for (const Watched& watched : watched_)
        list[count++] = {watched.word.seen, reinterpret_cast<uintptr_t>(watched.word.word), FUTEX_32, 0};
    return count;
}

void Relay::ringChanged(const futex_waitv* woken) {
    std::lock_guard lock(mutex_);
    auto* word = woken ? reinterpret_cast<uint32_t*>(woken->uaddr) : nullptr;
    if (word == &changes_) word = nullptr;
    if (word && std::ranges::none_of(watched_, [word](const Watched& watched) { return watched.word.word == word; }))
        syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    std::erase_if(watched_, [word](const Watched& watched) {
        if (watched.word.word != word && __atomic_load_n(watched.word.word, __ATOMIC_SEQ_CST) == watched.word.seen)
            return false;
        ringDoorbell(watched.fd);
        return true;
    });
}

// A wake at the death of a thread that named an alarm goes to one sleeper on it, perhaps this thread, which may be dying
// with that thread's process: it names the alarm of its first wait, as that wait does (mutex_owners.h), so that its own
// death passes the wake on.
void* Relay::run(void* argument) {
    auto* relay = static_cast<Relay*>(argument);
    std::array<futex_waitv, FUTEX_WAITV_MAX> list;
    for (;;) {
        uint32_t* alarm = nullptr;
        const size_t count = relay->sleepList(list, alarm);
        if (alarm) wakeOnDeath(alarm);
        const long woken = syscall(SYS_futex_waitv, list.data(), count, 0, nullptr, CLOCK_MONOTONIC);
        clearWakeOnDeath();
        relay->ringChanged(woken > 0 && static_cast<size_t>(woken) < count ? &list[static_cast<size_t>(woken)] : nullptr);
    }
    return nullptr;
}

// Never freed: waits may still end while static objects go. The child of a fork has no relay thread, and perhaps a
// lock held by a thread it does not have: it starts a relay of its own.
Relay*& relay() {
    static Relay* current = [] {
        pthread_atfork(nullptr, nullptr, [] { relay() = new Relay; });
        return new Relay;
    }();
    return current;
}

}  // namespace

RelayedWords::RelayedWords(std::span<const FutexWait> words, uint32_t* alarm)
    : fd_(canSleepOnSeveral() ? relay()->watch(words, alarm) : -1) {}

RelayedWords::~RelayedWords() {
    if (fd_ >= 0) relay()->stop(fd_);
}

}  // namespace win::sync
