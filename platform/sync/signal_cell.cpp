#include "signal_cell.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "hand_off.h"
#include "lending.h"
#include "robust_locks.h"
#include "sync_steps.h"
#include "units.h"

namespace win::sync {
namespace {

uint32_t load(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_SEQ_CST); }

// True when a wake ended the sleep.
bool sleepOnOne(const FutexWait& word, int timeoutMs) {
    timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    return syscall(SYS_futex, word.word, FUTEX_WAIT, word.seen, timeoutMs < 0 ? nullptr : &timeout, nullptr, 0) == 0;
}

bool lacksFutexWaitv(int error) { return error == ENOSYS || error == EPERM; }

// False when the system has no futex_waitv (before Linux 5.16, or refused by a seccomp filter). `woken`: the index of
// the word a wake came on, if one did.
bool sleepOnSeveral(std::span<const FutexWait> words, int timeoutMs, std::optional<size_t>& woken) {
    std::array<futex_waitv, FUTEX_WAITV_MAX> waiters;
    for (size_t i = 0; i < words.size(); ++i)
        waiters[i] = {words[i].seen, reinterpret_cast<uintptr_t>(words[i].word), FUTEX_32, 0};
    timespec deadline{};  // futex_waitv takes a point in time
    if (timeoutMs >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            ++deadline.tv_sec;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    // The index of a woken futex, or -1 with errno set: errno means nothing unless the call failed.
    const long index =
        syscall(SYS_futex_waitv, waiters.data(), words.size(), 0, timeoutMs < 0 ? nullptr : &deadline, CLOCK_MONOTONIC);
    if (index >= 0) woken = static_cast<size_t>(index);
    return index >= 0 || !lacksFutexWaitv(errno);
}

}  // namespace

void SignalRecord::initialise() {
    std::memset(this, 0, sizeof *this);
    initialiseRobustLock(lock);
    initialiseRobustLock(ownerMark);
}

LevelFd::~LevelFd() {
    if (fd_ >= 0) close(fd_);
}

void LevelFd::write() {
    const uint64_t one = 1;
    while (::write(fd_, &one, unitBytes_) < 0 && errno == EINTR) {
    }
}

uint32_t LevelFd::drain() {
    // One read empties the descriptor: an eventfd's counter, or a FIFO's few bytes.
    unsigned char buffer[64];
    ssize_t got;
    while ((got = read(fd_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return 0;
    if (unitBytes_ == 1) return static_cast<uint32_t>(got);
    uint64_t counter;
    std::memcpy(&counter, buffer, sizeof counter);
    return static_cast<uint32_t>(counter);
}

void SignalCell::raise() {
    __atomic_fetch_add(&record().unitsRaised, 1, __ATOMIC_SEQ_CST);
    level().write();
}

bool sleepOnAny(std::span<SignalRecord* const> records, std::span<const uint32_t> seen,
                std::span<const FutexWait> also, int timeoutMs, std::optional<size_t>* wokenAlso) {
    // Counted as a sleeper before the futex compares the sequence: a waker either sees the count or
    // has already moved the sequence on, so no wake is lost. The wakers wake shared futexes.
    std::array<FutexWait, FUTEX_WAITV_MAX> words;
    size_t count = 0;
    for (const FutexWait& word : also.first(std::min(also.size(), words.size()))) words[count++] = word;
    const size_t sequences = std::min(records.size(), words.size() - count);
    for (size_t i = 0; i < sequences; ++i) {
        __atomic_fetch_add(&records[i]->sleepers, 1, __ATOMIC_SEQ_CST);
        words[count++] = {&records[i]->wakeSequence, seen[i]};
    }
    bool slept = true;
    std::optional<size_t> woken;
    if (count == 1) {
        if (sleepOnOne(words[0], timeoutMs)) woken = 0;  // the cheaper call
    } else {
        slept = sleepOnSeveral({words.data(), count}, timeoutMs, woken);
    }
    for (size_t i = 0; i < sequences; ++i) __atomic_fetch_sub(&records[i]->sleepers, 1, __ATOMIC_SEQ_CST);
    if (wokenAlso) *wokenAlso = woken && *woken < count - sequences ? woken : std::nullopt;
    return slept;
}

bool canSleepOnSeveral() {
    static const bool can = syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, 0) == 0 || !lacksFutexWaitv(errno);
    return can;
}

bool isSignalled(const SignalRecord& record) {
    switch (static_cast<ObjectType>(record.type)) {
    case ObjectType::Event: return record.count != 0;
    case ObjectType::Semaphore: return record.count > 0;
    case ObjectType::Mutex: return record.count == 0;
    default: return false;
    }
}

RecordLock::RecordLock(SignalCell& cell) : cell_(cell), record_(cell.record()) {
    const bool holderDied = pthread_mutex_lock(&record_.lock) == EOWNERDEAD;
    heirAtLock_ = record_.heir;
    settle(holderDied);
}

RecordLock::RecordLock(SignalCell& cell, std::try_to_lock_t) : cell_(cell), record_(cell.record()) {
    const int locked = pthread_mutex_trylock(&record_.lock);
    held_ = locked == 0 || locked == EOWNERDEAD;
    if (!held_) return;
    heirAtLock_ = record_.heir;
    settle(locked == EOWNERDEAD);
}

// A change left to finish is finished before a mutex is abandoned for its owner, a change of its own: one change is
// written down at a time. Waits for all objects take what is left themselves, woken by the object's signal.
void RecordLock::settle(bool holderDied) {
    if (!holderDied && !ownerIsGone(cell_)) return;
    WaitTable* table = cell_.waitTable();
    const auto placeAndEnd = [this] {
        HandOff(cell_, *this, nullptr).place();
        endChange(*this);
    };
    if (holderDied && settleAfterDeath(*this, table)) placeAndEnd();
    if (ownerIsGone(cell_)) {
        abandonForTheOwner(*this);
        placeAndEnd();
    }
    lower();
    if (isSignalled(record_)) signalled();
    if (table) table->wakeUnwoken();
    if (holderDied) pthread_mutex_consistent(&record_.lock);
}

// A wake after the unlock spares the woken wait a lock still held. The unlock clears what the claim asked of the
// thread's death; it is asked again until the wake is done.
RecordLock::~RecordLock() {
    if (!held_) return;
    watchTheHeir(*this, heirAtLock_);
    pthread_mutex_unlock(&record_.lock);
    for (auto [table, ticket] : handed_) {
        table->wakeIfThisThreadDies(ticket);
        atStep(Step::SetterUnlocked);
        table->wake(ticket);
        clearWakeOnDeath();
        atStep(Step::SetterWoken);
    }
    for (uint32_t* word : watchedWords_) wakeAll(word);
    if (raise_) cell_.raise();
    if (wake_ && load(record_.sleepers) > 0) wakeAll(&record_.wakeSequence);
}

void RecordLock::signalled() {
    __atomic_fetch_add(&record_.wakeSequence, 1, __ATOMIC_SEQ_CST);
    wake_ = true;
    raise_ = record_.pollers > 0;
}

void RecordLock::lower() {
    if (record_.pollers > 0) record_.unitsLowered += cell_.level().drain();
}

void RecordLock::dropStaleUnits() {
    if (load(record_.unitsRaised) != record_.unitsLowered) lower();
}

void RecordLock::addPoller() {
    if (record_.pollers++ > 0) return;
    // Units left from before are stale; the descriptor starts over from the record.
    dropStaleUnits();
    if (isSignalled(record_)) raise_ = true;
}

void RecordLock::removePoller() { --record_.pollers; }

void RecordLock::dequeue(WaitTable& table, WaitTicket ticket, uint32_t index, bool forAll) {
    if (!table.leave(ticket, index)) return;
    --record_.queued;
    if (forAll) --record_.queuedAll;
}

}  // namespace win::sync
