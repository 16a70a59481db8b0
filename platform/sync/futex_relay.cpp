#include "futex_relay.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "doorbells.h"
#include "robust_locks.h"

namespace win::sync {
namespace {

constexpr size_t kWordsPerRelay = FUTEX_WAITV_MAX - 2;  // a sleep's first futexes are the relay's own and the bell

using Settle = std::shared_ptr<const std::function<void()>>;

struct Watched {
    FutexWait word;
    int fd;  // the wait's
    Settle settle;
};

// One relay thread and the words it sleeps on, all of the machine whose bell it names (wait_table_header.h).
class Relay {
public:
    explicit Relay(uint32_t* bell) : bell_(bell) {}

    // Starts the thread, which takes none of the process's signals: false when it cannot.
    bool start();
    uint32_t* bell() const { return bell_; }
    size_t room();
    // The relay sleeps on the word from its next sleep on, which wake() starts.
    void add(const Watched& watched);
    void wake();
    // Leaves the wait's words to the relay's current sleep.
    void remove(int fd);

private:
    // A sleep's words, the first the relay's own, with what settles each word's mutex.
    struct Sleep {
        std::array<futex_waitv, FUTEX_WAITV_MAX> words;
        std::array<Settle, FUTEX_WAITV_MAX> settles;
        size_t count;
    };

    static void* run(void* relay);
    void prepare(Sleep& sleep);
    // After a sleep: rings and forgets the waits whose words changed, or that the relay was woken on (a death or a
    // move wakes without a change). Woken on a word no wait watches any more, it settles its mutex.
    void ringChanged(const Sleep& sleep, std::optional<size_t> woken);

    uint32_t* const bell_;
    std::mutex mutex_;
    std::vector<Watched> watched_;
    uint32_t changes_ = 0;  // futex word
};

constexpr size_t kBellIndex = 1;

bool Relay::start() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    const bool created = pthread_create(&thread, nullptr, run, this) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created) pthread_detach(thread);
    return created;
}

size_t Relay::room() {
    std::lock_guard lock(mutex_);
    return kWordsPerRelay - watched_.size();
}

void Relay::add(const Watched& watched) {
    std::lock_guard lock(mutex_);
    watched_.push_back(watched);
}

void Relay::wake() {
    __atomic_add_fetch(&changes_, 1, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &changes_, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

void Relay::remove(int fd) {
    std::lock_guard lock(mutex_);
    std::erase_if(watched_, [fd](const Watched& watched) { return watched.fd == fd; });
}

void Relay::prepare(Sleep& sleep) {
    std::lock_guard lock(mutex_);
    sleep.count = 0;
    sleep.settles[sleep.count] = nullptr;
    sleep.words[sleep.count++] = {__atomic_load_n(&changes_, __ATOMIC_SEQ_CST), reinterpret_cast<uintptr_t>(&changes_),
                                  FUTEX_32, 0};
    sleep.settles[sleep.count] = nullptr;
    sleep.words[sleep.count++] = {__atomic_load_n(bell_, __ATOMIC_SEQ_CST), reinterpret_cast<uintptr_t>(bell_), FUTEX_32, 0};
    for (const Watched& watched : watched_) {
        sleep.settles[sleep.count] = watched.settle;
        sleep.words[sleep.count++] = {watched.word.seen, reinterpret_cast<uintptr_t>(watched.word.word), FUTEX_32, 0};
    }
}

// Woken on the bell, it passes a death's wake on and rings every wait, which looks at its owners again.
void Relay::ringChanged(const Sleep& sleep, std::optional<size_t> woken) {
    const bool bellRang = woken == kBellIndex;
    if (bellRang) answerBell(bell_, static_cast<uint32_t>(sleep.words[kBellIndex].val));
    Settle orphaned;
    {
        std::lock_guard lock(mutex_);
        auto* word = woken > kBellIndex ? reinterpret_cast<uint32_t*>(sleep.words[*woken].uaddr) : nullptr;
        if (word && std::ranges::none_of(watched_, [word](const Watched& watched) { return watched.word.word == word; }))
            orphaned = sleep.settles[*woken];
        std::erase_if(watched_, [word, bellRang](const Watched& watched) {
            if (!bellRang && watched.word.word != word &&
                __atomic_load_n(watched.word.word, __ATOMIC_SEQ_CST) == watched.word.seen)
                return false;
            ringDoorbell(watched.fd);
            return true;
        });
    }
    if (orphaned && *orphaned) (*orphaned)();
}

// The relay names the bell at all times: it may die between a wake it took and its ring (a settle's lock clears it).
void* Relay::run(void* argument) {
    auto* relay = static_cast<Relay*>(argument);
    auto sleep = std::make_unique<Sleep>();
    for (;;) {
        wakeOnDeath(relay->bell_);
        relay->prepare(*sleep);
        const long woken = syscall(SYS_futex_waitv, sleep->words.data(), sleep->count, 0, nullptr, CLOCK_MONOTONIC);
        relay->ringChanged(*sleep, woken >= 0 && static_cast<size_t>(woken) < sleep->count
                                       ? std::optional<size_t>(static_cast<size_t>(woken))
                                       : std::nullopt);
    }
    return nullptr;
}

// The process's relays and the descriptors of the waits they watch for.
class Relays {
public:
    int watch(std::span<const RelayedWord> words, uint32_t* bell);
    void stop(int fd);

private:
    // A relay of the bell with room for a word, started when every other is full; null when none can start.
    Relay* withRoom(uint32_t* bell);

    std::mutex mutex_;
    std::vector<Relay*> relays_;  // never freed: their threads run on
    std::vector<int> idle_;       // descriptors of waits that stopped, for the next
};

int Relays::watch(std::span<const RelayedWord> words, uint32_t* bell) {
    std::lock_guard lock(mutex_);
    int fd = -1;
    if (idle_.empty()) {
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) return -1;
    } else {
        fd = idle_.back();
        idle_.pop_back();
    }
    std::set<Relay*> added;
    for (const RelayedWord& word : words) {
        Relay* relay = withRoom(bell);
        if (!relay) {
            for (Relay* other : relays_) other->remove(fd);
            idle_.push_back(fd);
            return -1;
        }
        relay->add({word.word, fd, std::make_shared<const std::function<void()>>(word.settle)});
        added.insert(relay);
    }
    for (Relay* relay : added) relay->wake();
    return fd;
}

Relay* Relays::withRoom(uint32_t* bell) {
    for (Relay* relay : relays_)
        if (relay->bell() == bell && relay->room() > 0) return relay;
    auto relay = std::make_unique<Relay>(bell);
    if (!relay->start()) return nullptr;
    relays_.push_back(relay.release());
    return relays_.back();
}

// Whatever the relays ring for the wait from now on is meant for another: its descriptor is emptied for the next.
void Relays::stop(int fd) {
    std::lock_guard lock(mutex_);
    for (Relay* relay : relays_) relay->remove(fd);
    drainDoorbell(fd);
    idle_.push_back(fd);
}

// Never freed: waits may still end while static objects go. The child of a fork has no relay thread, and perhaps a
// lock held by a thread it does not have: it starts relays of its own.
Relays*& relays() {
    static Relays* current = [] {
        pthread_atfork(nullptr, nullptr, [] { relays() = new Relays; });
        return new Relays;
    }();
    return current;
}

}  // namespace

RelayedWords::RelayedWords(std::span<const RelayedWord> words, uint32_t* bell)
    : fd_(canSleepOnSeveral() ? relays()->watch(words, bell) : -1) {}

RelayedWords::~RelayedWords() {
    if (fd_ >= 0) relays()->stop(fd_);
}

}  // namespace win::sync
