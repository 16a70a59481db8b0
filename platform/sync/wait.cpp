#include <linux/futex.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "doorbells.h"
#include "futex_relay.h"
#include "hand_over.h"
#include "mutex_owners.h"
#include "robust_locks.h"
#include "sync_steps.h"
#include "sync_objects.h"
#include "take_all.h"
#include "wait_core.h"
#include "win/sync.h"

namespace win::sync {
namespace {

using Clock = std::chrono::steady_clock;

// A polling wait that has no descriptor to show what it waits for (no doorbell for a claim to ring, or none of a
// mutex owner's process) looks again this often.
constexpr int kRecheckMs = 100;

// Milliseconds for poll: -1 without a deadline, 0 once it has passed.
int remainingMs(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

DWORD acquired(Waitable& object, size_t index) {
    return (object.takeAbandoned() ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(index);
}

// The objects [0, count).
ObjectSet firstObjects(size_t count) {
    ObjectSet set;
    for (size_t i = 0; i < count; ++i) set[i] = true;
    return set;
}

// One pass of a wait for any: the index of the first object of `looked` that can be taken, in order.
std::optional<size_t> takeAny(std::span<const std::shared_ptr<Waitable>> objects, const ObjectSet& looked) {
    for (size_t i = 0; i < objects.size(); ++i)
        if (looked[i] && objects[i]->tryAcquire()) return i;
    return std::nullopt;
}

std::optional<Clock::time_point> deadlineAfter(DWORD milliseconds) {
    if (milliseconds == INFINITE) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// The wake sequences of a wait's events, semaphores and mutexes, read before each pass over the objects.
class WakeSequences {
public:
    explicit WakeSequences(std::span<const std::shared_ptr<Waitable>> objects) : count_(objects.size()) {
        for (size_t i = 0; i < count_; ++i) {
            objects_[i] = dynamic_cast<SyncObject*>(objects[i].get());
            if (objects_[i]) seen_[i] = objects_[i]->wakeSequence();
            else sleepable_ = false;
        }
    }

    // Every object has a sequence to sleep on.
    bool sleepable() const { return sleepable_; }
    // The wait's objects, null where one is no event, semaphore or mutex.
    std::span<SyncObject* const> objects() const { return {objects_.data(), count_}; }
    // Until the sequence of one of the objects of `looked` moves on, or one of `also` does or is woken (`wokenAlso`: its
    // index), or the time passes; false when the system cannot sleep on several at once.
    bool sleep(const ObjectSet& looked, std::span<const FutexWait> also, int timeoutMs,
               std::optional<size_t>* wokenAlso) const {
        std::array<SignalRecord*, MAXIMUM_WAIT_OBJECTS + 1> records;
        std::array<uint32_t, MAXIMUM_WAIT_OBJECTS + 1> seen;
        size_t count = 0;
        for (size_t i = 0; i < count_; ++i)
            if (looked[i]) {
                records[count] = &objects_[i]->record();
                seen[count++] = seen_[i];
            }
        return sleepOnAny({records.data(), count}, {seen.data(), count}, also, timeoutMs, wokenAlso);
    }
    // Reads the sequences again: the first object released for every waiter since the last reading.
    std::optional<DWORD> readAgain() {
        std::optional<DWORD> released;
        for (size_t i = 0; i < count_; ++i) {
            if (!objects_[i]) continue;
            const uint32_t now = objects_[i]->wakeSequence();
            if (!released && objects_[i]->releasedBetween(seen_[i], now))
                released = WAIT_OBJECT_0 + static_cast<DWORD>(i);
            seen_[i] = now;
        }
        return released;
    }

private:
    std::array<SyncObject*, MAXIMUM_WAIT_OBJECTS + 1> objects_;
    std::array<uint32_t, MAXIMUM_WAIT_OBJECTS + 1> seen_;
    size_t count_;
    bool sleepable_ = count_ > 0;
};

// How a wait sleeps between its passes: on the futexes of its objects, its slot, and the words that show the ends of
// its mutexes' owners; or in poll, when the system cannot sleep on them all at once, or one of its objects has none (a
// thread, a process, a message queue). A wait that polls has its slot's doorbell from its first poll on, and the
// relay's descriptor for its mutexes' owners (futex_relay.h) while it sleeps.
class PassSleep {
public:
    PassSleep(std::span<const std::shared_ptr<Waitable>> objects, const WakeSequences& sequences, HandOver& handOver,
              const ObjectSet& looked)
        : objects_(objects), sequences_(sequences), handOver_(handOver), looked_(looked) {
        const size_t futexes = looked.count() + (handOver.futex() ? 1 : 0);
        namesAMutex_ = std::ranges::any_of(
            sequences.objects(), [](SyncObject* object) { return dynamic_cast<MutexObject*>(object) != nullptr; });
        polls_ = !sequences.sleepable() || (!canSleepOnSeveral() && (futexes > 1 || namesAMutex_));
    }

    // Before a pass, and before the wait looks for a claim: whether it polls.
    bool prepare() {
        if (polls_ && !doorbellAsked_) {
            doorbellAsked_ = true;
            doorbell_ = handOver_.startPolling();
        }
        return polls_;
    }

    // Sleeps until an object, a claim or a mutex owner's end wakes the wait, or the pass's part of `timeoutMs` passes
    // (-1: no limit); false with the error set when poll fails.
    bool sleep(int timeoutMs) {
        if (namesAMutex_) owners_.watch(sequences_.objects());
        const std::optional<FutexWait> bell = owners_.bell();
        std::optional<RelayedWords> relayed;
        if (polls_ && bell) relayed.emplace(owners_.relayedWords(), bell->word);
        const int limit = passLimitMs(timeoutMs, relayed && relayed->descriptor() < 0);
        // Its death, while it sleeps on what its owners' deaths wake, passes such a wake on (wait_table_header.h).
        if (bell && !polls_) wakeOnDeath(bell->word);
        atStep(Step::WaiterSleeping);
        const bool slept = polls_ ? pollObjects(limit, relayed ? relayed->descriptor() : -1) : sleepOnFutexes(limit, bell);
        if (bell && !polls_) clearWakeOnDeath();
        atStep(Step::WaiterWoken);
        relayed.reset();
        owners_.stop();
        if (!slept) return false;
        if (doorbell_ >= 0) drainDoorbell(doorbell_);
        handOver_.slept();
        return true;
    }

private:
    // The pass's limit: no longer than the watch's period when the wait is its process's watch, nor than kRecheckMs
    // when it polls without a descriptor to show what it waits for (`ownersUnseen`: no relay for its mutexes' owners);
    // none when a mutex's owner has ended meanwhile.
    int passLimitMs(int timeoutMs, bool ownersUnseen) {
        if (timeoutMs == 0 || owners_.ownerEnded()) return 0;
        int every = handOver_.lookEveryMs();
        const bool blind = polls_ && ((handOver_.hasSlot() && doorbell_ < 0) || ownersUnseen);
        if (blind) every = every < 0 ? kRecheckMs : std::min(every, kRecheckMs);
        if (every < 0) return timeoutMs;
        return timeoutMs < 0 ? every : std::min(timeoutMs, every);
    }

    // On the wake sequences of the objects it looks at, its slot, its mutexes' owners and their bell. A mutex whose owner
    // is watched needs no wake sequence when the wait has a slot: its release hands itself to the queued waits.
    bool sleepOnFutexes(int timeoutMs, const std::optional<FutexWait>& bell) {
        ObjectSet sequences = looked_;
        if (handOver_.hasSlot()) sequences &= ~owners_.watched();
        std::array<FutexWait, FUTEX_WAITV_MAX> words;
        size_t count = 0;
        if (auto slot = handOver_.futex()) words[count++] = *slot;
        if (bell) words[count++] = *bell;
        for (const FutexWait& word : owners_.words())
            if (count + sequences.count() < words.size()) words[count++] = word;
        std::optional<size_t> woken;
        sequences_.sleep(sequences, {words.data(), count}, timeoutMs, &woken);
        if (bell && woken && words[*woken].word == bell->word) answerBell(bell->word, bell->seen);
        return true;
    }

    // Polls the descriptors of the objects of `looked`, the doorbell, and the relay's for the mutexes' owners.
    bool pollObjects(int timeoutMs, int relayed) {
        std::array<pollfd, MAXIMUM_WAIT_OBJECTS + 3> fds;  // the handles, a message queue, a doorbell, the relay
        size_t count = 0;
        for (size_t i = 0; i < objects_.size(); ++i)
            if (looked_[i]) fds[count++] = {objects_[i]->beginPoll(), POLLIN, 0};
        for (int fd : {doorbell_, relayed})
            if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
        const int woken = poll(fds.data(), count, timeoutMs);
        const int error = errno;
        for (size_t i = 0; i < objects_.size(); ++i)
            if (looked_[i]) objects_[i]->endPoll();
        if (woken < 0 && error != EINTR) {
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        return true;
    }

    std::span<const std::shared_ptr<Waitable>> objects_;
    const WakeSequences& sequences_;
    HandOver& handOver_;
    const ObjectSet looked_;
    MutexOwners owners_;
    bool namesAMutex_;
    bool polls_;
    bool doorbellAsked_ = false;
    int doorbell_ = -1;
};

// What a wait names: handles of one named object, in this process, share its state.
const void* identityOf(const Waitable& object) {
    const auto* sync = dynamic_cast<const SyncObject*>(&object);
    return sync ? static_cast<const void*>(&sync->cell()) : &object;
}

// A wait for every object: it takes them all at once, when it starts and whenever one of them moves on; once it
// sleeps, a set may also take them all for it.
DWORD waitForAll(std::span<const std::shared_ptr<Waitable>> objects, DWORD milliseconds) {
    std::set<const void*> distinct;
    for (const auto& object : objects)
        if (!distinct.insert(identityOf(*object)).second) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    const auto deadline = deadlineAfter(milliseconds);
    WakeSequences sequences(objects);
    if (auto result = takeAll(objects, sequences.objects(), nullptr)) return *result;
    if (remainingMs(deadline) == 0) return WAIT_TIMEOUT;

    HandOver handOver(sequences.objects(), true);
    PassSleep pass(objects, sequences, handOver, firstObjects(objects.size()));
    for (;;) {
        pass.prepare();
        if (auto result = takeAll(objects, sequences.objects(), &handOver)) return *result;
        const int timeout = remainingMs(deadline);
        if (timeout == 0) {
            if (handOver.end()) return WAIT_TIMEOUT;
            continue;  // a set took them all for it: the next pass returns them
        }
        if (!pass.sleep(timeout) && handOver.end()) return WAIT_FAILED;
        sequences.readAgain();
    }
}

// A wait for any object. Once it sleeps, its auto-reset events and semaphores satisfy it through a claim; it takes
// the others itself when they wake it, and gives back what it took when a claim came first.
DWORD waitForAny(std::span<const std::shared_ptr<Waitable>> objects, DWORD milliseconds) {
    const auto deadline = deadlineAfter(milliseconds);
    WakeSequences sequences(objects);
    if (auto taken = takeAny(objects, firstObjects(objects.size()))) return acquired(*objects[*taken], *taken);
    if (remainingMs(deadline) == 0) return WAIT_TIMEOUT;

    HandOver handOver(sequences.objects(), false);
    const ObjectSet looked = firstObjects(objects.size()) & ~handOver.joined();
    PassSleep pass(objects, sequences, handOver, looked);
    for (;;) {
        const bool polls = pass.prepare();
        if (auto claimed = handOver.claimed()) return *claimed;
        const int timeout = remainingMs(deadline);
        if (timeout == 0) return handOver.end() ? WAIT_TIMEOUT : *handOver.claimed();
        // A poll misses a manual-reset event set and reset before the poller looks at the descriptor; the
        // sequences show one that came before the poll, or during it once the poll ends for another reason.
        std::optional<DWORD> released = polls ? sequences.readAgain() : std::nullopt;
        if (!released && !pass.sleep(timeout)) return handOver.end() ? WAIT_FAILED : *handOver.claimed();
        if (!released) released = sequences.readAgain();
        const std::optional<size_t> taken = released ? std::nullopt : takeAny(objects, looked);
        if (!released && !taken) continue;
        if (handOver.end()) return released ? *released : acquired(*objects[*taken], *taken);
        if (taken) objects[*taken]->undoAcquire();  // a claim came first
    }
}

}  // namespace

bool resolveWaitables(DWORD count, const HANDLE* handles, bool allowNone, Waitables& objects) {
    if ((count == 0 && !allowNone) || count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::vector<std::shared_ptr<KernelObject>> found;
    if (!lookupHandles({handles, count}, found)) return false;
    objects.clear();
    for (auto& object : found) {
        auto waitable = std::dynamic_pointer_cast<Waitable>(std::move(object));
        if (!waitable) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        objects.push_back(std::move(waitable));
    }
    return true;
}

DWORD waitForObjects(std::span<const std::shared_ptr<Waitable>> objects, bool all, DWORD milliseconds) {
    return all ? waitForAll(objects, milliseconds) : waitForAny(objects, milliseconds);
}

}  // namespace win::sync

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = win::lookupHandleAs<win::Waitable>(handle);
    if (!object) return WAIT_FAILED;
    return win::sync::waitForObjects({&object, 1}, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    win::sync::Waitables objects;
    if (!win::sync::resolveWaitables(count, handles, false, objects)) return WAIT_FAILED;
    return win::sync::waitForObjects(objects, waitAll != FALSE, milliseconds);
}

int win::waitFdOf(HANDLE handle) {
    auto object = lookupHandleAs<Waitable>(handle);
    return object ? object->waitFd() : -1;
}
