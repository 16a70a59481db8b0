#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>

#include "sync_objects.h"
#include "wait_core.h"
#include "win/sync.h"

namespace win::sync {
namespace {

using Clock = std::chrono::steady_clock;

// While a mutex is owned by another thread, a wait looks again this often: the descriptor does not
// show an owner that was killed.
constexpr int kOwnerCheckMs = 100;

// Milliseconds for poll: -1 without a deadline, 0 once it has passed.
int remainingMs(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

bool isMutexOwnedElsewhere(Waitable& object) {
    auto* mutex = dynamic_cast<MutexObject*>(&object);
    return mutex && mutex->ownedElsewhere();
}

DWORD acquired(Waitable& object, size_t index) {
    return (object.takeAbandoned() ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(index);
}

// One pass of a wait for any: the first object that can be taken, in order.
std::optional<DWORD> takeAny(std::span<const std::shared_ptr<Waitable>> objects) {
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i]->tryAcquire()) return acquired(*objects[i], i);
    return std::nullopt;
}

// One pass of a wait for all: takes every object or none. `blocking` is the first one missing.
std::optional<DWORD> takeAll(std::span<const std::shared_ptr<Waitable>> objects, size_t& blocking) {
    size_t taken = 0;
    while (taken < objects.size() && objects[taken]->tryAcquire()) ++taken;
    if (taken == objects.size()) {
        std::optional<DWORD> result = WAIT_OBJECT_0;
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i]->takeAbandoned() && result == WAIT_OBJECT_0)
                result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        return result;
    }
    blocking = taken;
    while (taken > 0) objects[--taken]->undoAcquire();
    return std::nullopt;
}

// A pass's timeout, shortened while a mutex waited for is owned by another thread.
int withOwnerCheck(int timeout, bool mutexOwnedElsewhere) {
    if (timeout == 0 || !mutexOwnedElsewhere) return timeout;
    return timeout < 0 ? kOwnerCheckMs : std::min(timeout, kOwnerCheckMs);
}

std::optional<Clock::time_point> deadlineAfter(DWORD milliseconds) {
    if (milliseconds == INFINITE) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Counts a wait for any of `objects` (null: not a SyncObject) in with them while it lasts.
class Takers {
public:
    explicit Takers(std::span<SyncObject* const> objects) : objects_(objects) {
        for (SyncObject* object : objects_)
            if (object) object->addTaker();
    }
    ~Takers() {
        for (SyncObject* object : objects_)
            if (object) object->removeTaker();
    }
    Takers(const Takers&) = delete;
    Takers& operator=(const Takers&) = delete;

private:
    std::span<SyncObject* const> objects_;
};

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
    // Until the sequence of one of the objects [first, first + count) moves on, or the time passes; false
    // when the system cannot sleep on several at once.
    bool sleep(size_t first, size_t count, int timeoutMs) const {
        return SyncObject::sleepOnAny({objects_.data() + first, count}, {seen_.data() + first, count}, timeoutMs);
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

// Polls the objects' descriptors; false with the error set when poll fails.
bool pollObjects(std::span<const std::shared_ptr<Waitable>> objects, int timeoutMs) {
    std::array<pollfd, MAXIMUM_WAIT_OBJECTS + 1> fds;  // the handles and a message queue
    for (size_t i = 0; i < objects.size(); ++i) fds[i] = {objects[i]->beginPoll(), POLLIN, 0};
    const int woken = poll(fds.data(), objects.size(), timeoutMs);
    const int error = errno;
    for (const auto& object : objects) object->endPoll();
    if (woken < 0 && error != EINTR) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

}  // namespace

DWORD waitAlone(SyncObject& object, DWORD milliseconds) {
    const auto deadline = deadlineAfter(milliseconds);
    uint32_t seen = object.wakeSequence();
    SyncObject* const objects[] = {&object};
    std::optional<Takers> takers;
    for (;;) {
        if (object.tryAcquire()) return acquired(object, 0);
        const int timeout = remainingMs(deadline);
        if (timeout == 0) return WAIT_TIMEOUT;
        if (!takers) takers.emplace(objects);
        object.sleep(seen, withOwnerCheck(timeout, isMutexOwnedElsewhere(object)));
        const uint32_t now = object.wakeSequence();
        if (object.releasedBetween(seen, now)) return WAIT_OBJECT_0;
        seen = now;
    }
}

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
    if (all) {
        std::set<const Waitable*> distinct;
        for (const auto& object : objects)
            if (!distinct.insert(object.get()).second) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
    }
    const auto deadline = deadlineAfter(milliseconds);
    WakeSequences sequences(objects);
    std::optional<Takers> takers;
    for (;;) {
        size_t blocking = 0;
        auto result = all ? takeAll(objects, blocking) : takeAny(objects);
        if (result) return *result;
        int timeout = remainingMs(deadline);
        if (timeout == 0) return WAIT_TIMEOUT;
        if (!all && !takers) takers.emplace(sequences.objects());
        timeout = withOwnerCheck(timeout, std::any_of(objects.begin(), objects.end(), [](const auto& object) {
                                     return isMutexOwnedElsewhere(*object);
                                 }));
        // A wait for all sleeps on the first object it could not take.
        const size_t first = all ? blocking : 0;
        const size_t count = all ? 1 : objects.size();
        if (!sequences.sleepable() || !sequences.sleep(first, count, timeout)) {
            // A poll misses a set that a reset undoes before the poller looks at the descriptor; the
            // sequences show one that came before the poll, or during it once the poll ends for another reason.
            if (auto released = all ? std::nullopt : sequences.readAgain()) return *released;
            if (!pollObjects(objects.subspan(first, count), timeout)) return WAIT_FAILED;
        }
        if (auto released = sequences.readAgain(); released && !all) return *released;
    }
}

}  // namespace win::sync

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = win::lookupHandleAs<win::Waitable>(handle);
    if (!object) return WAIT_FAILED;
    if (auto* alone = dynamic_cast<win::sync::SyncObject*>(object.get()))
        return win::sync::waitAlone(*alone, milliseconds);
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
