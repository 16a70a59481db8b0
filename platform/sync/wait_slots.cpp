#include "wait_slots.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <fstream>

#include "robust_locks.h"
#include "sync_steps.h"
#include "thread_ids.h"
#include "wait_table_header.h"

namespace win::sync {
namespace {

static_assert(std::endian::native == std::endian::little, "the phase is the low half of a slot's word");

constexpr uint32_t kChunk = 64;  // slots set up at a time
constexpr uint32_t kMinCapacity = 1024;
constexpr uint32_t kMaxCapacity = 1u << 22;  // the largest pid_max there is

// The low half of a slot's word: its phase. A setter names the word as its robust list's pending operation (see the
// wake), so the kernel reads it when that thread dies: where the owner bits (FUTEX_TID_MASK) equal the dying thread's
// id it writes the word, where they are 0 it wakes the futex. Every phase's owner bits are 0 or above any thread id,
// so no thread of any PID namespace is taken for the owner of any word of any generation; a claim's are 0.
constexpr uint32_t kMaxThreadId = 1u << 22;  // the kernel's PID_MAX_LIMIT
constexpr uint32_t kPhaseFree = 0;
constexpr uint32_t kPhaseWaiting = WaitTable::kWaitingWord;
constexpr uint32_t kPhaseRoused = 2 * kPhaseWaiting;
constexpr uint32_t kPhaseEnded = 3 * kPhaseWaiting;
constexpr uint32_t kPhaseDead = 4 * kPhaseWaiting;
constexpr uint32_t kPhaseConfirmed = 1u << 30;
constexpr uint32_t kPhaseClaimed = 1u << 31;
constexpr bool noThreadOwns(uint32_t phase) {
    const uint32_t owner = phase & FUTEX_TID_MASK;
    return owner == 0 || owner > kMaxThreadId;
}
static_assert(noThreadOwns(kPhaseFree) && noThreadOwns(kPhaseWaiting) && noThreadOwns(kPhaseRoused) &&
              noThreadOwns(kPhaseEnded) && noThreadOwns(kPhaseDead) && noThreadOwns(kPhaseConfirmed) &&
              noThreadOwns(kPhaseClaimed));
static_assert((kPhaseConfirmed & FUTEX_TID_MASK) == 0 && (kPhaseClaimed & FUTEX_TID_MASK) == 0);

// The high half: the generation, and what a claim gives (0 unless claimed): 1 + the index of the object for a wait for
// any, kClaimAll + 1 + the index of the first abandoned mutex (or kClaimAll) for a wait for all.
constexpr uint32_t kGenerationBits = 24;
constexpr uint32_t kGenerationMask = (1u << kGenerationBits) - 1;
constexpr uint32_t kClaimAll = 128;

constexpr uint64_t pack(uint32_t phase, uint32_t generation, uint32_t claim = 0) {
    return uint64_t{claim << kGenerationBits | generation} << 32 | phase;
}
constexpr uint32_t phaseOf(uint64_t word) { return static_cast<uint32_t>(word); }
constexpr uint32_t generationOf(uint64_t word) { return static_cast<uint32_t>(word >> 32) & kGenerationMask; }
constexpr uint32_t claimOf(uint64_t word) { return static_cast<uint32_t>(word >> (32 + kGenerationBits)); }

// The claim of a claim's state (WaitTable::kClaimedAny + i, or claimedAll()), and back.
constexpr uint32_t claimFor(uint32_t state) {
    return state >= WaitTable::kClaimedAll ? kClaimAll + (state - WaitTable::kClaimedAll)
                                           : 1 + (state - WaitTable::kClaimedAny);
}
constexpr bool isClaim(uint32_t phase) { return phase == kPhaseClaimed || phase == kPhaseConfirmed; }
// A waiting wait, roused or not.
constexpr bool isWaiting(uint32_t phase) { return phase == kPhaseWaiting || phase == kPhaseRoused; }
constexpr uint32_t stateOf(uint64_t word) {
    const uint32_t phase = phaseOf(word);
    if (isClaim(phase)) {
        const uint32_t claim = claimOf(word);
        return claim >= kClaimAll ? WaitTable::kClaimedAll + (claim - kClaimAll) : WaitTable::kClaimedAny + claim - 1;
    }
    if (isWaiting(phase)) return WaitTable::kWaiting;
    if (phase == kPhaseEnded) return WaitTable::kEnded;
    return phase == kPhaseDead ? WaitTable::kDead : WaitTable::kFree;
}

// A new generation; 0 is none (a member's `joined` 0 means not joined).
uint32_t nextGeneration(uint32_t generation) {
    const uint32_t next = (generation + 1) & kGenerationMask;
    return next == 0 ? 1 : next;
}

template <class T>
T load(const T& value) {
    return __atomic_load_n(&value, __ATOMIC_SEQ_CST);
}
template <class T>
void store(T& value, T desired) {
    __atomic_store_n(&value, desired, __ATOMIC_SEQ_CST);
}
// On failure `expected` holds the word found.
bool swap(uint64_t& word, uint64_t& expected, uint64_t desired) {
    return __atomic_compare_exchange_n(&word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
bool swapFrom(uint64_t& word, uint64_t expected, uint64_t desired) { return swap(word, expected, desired); }

// Moves a waiting (or roused) word of `generation` to `phase` with `claim`, from the word read: false once the word is
// no longer that.
bool moveWaiting(uint64_t& word, uint32_t generation, uint32_t phase, uint32_t claim = 0) {
    for (uint64_t seen = load(word); isWaiting(phaseOf(seen)) && generationOf(seen) == generation;)
        if (swap(word, seen, pack(phase, generation, claim))) return true;
    return false;
}

uint32_t* futexOf(WaitSlot& slot) { return reinterpret_cast<uint32_t*>(&slot.word); }

// The kernel's robust-futex word of a lock: its owner's thread id, and FUTEX_OWNER_DIED once that owner died.
uint32_t lockWord(const pthread_mutex_t& lock) {
    return __atomic_load_n(robustLockWord(const_cast<pthread_mutex_t&>(lock)), __ATOMIC_SEQ_CST);
}
bool ownerDied(const WaitSlot& slot) { return (lockWord(slot.owner) & FUTEX_OWNER_DIED) != 0; }
// The slot's lock is held by its waiting thread, alive at this read. A taker that finds the slot's last thread dead
// names no thread in `tid` (0), which an unlocked lock's word would match.
bool waitingThreadLives(const WaitSlot& slot) {
    const uint32_t word = lockWord(slot.owner);
    const pid_t tid = load(slot.tid);
    return (word & FUTEX_OWNER_DIED) == 0 && tid != 0 && static_cast<pid_t>(word & FUTEX_TID_MASK) == tid;
}

// True when the calling thread now holds the lock, whether or not its last holder died.
bool tryLock(pthread_mutex_t& lock) {
    const int locked = pthread_mutex_trylock(&lock);
    if (locked == EOWNERDEAD) pthread_mutex_consistent(&lock);
    return locked == 0 || locked == EOWNERDEAD;
}

// A wait's phase, that of a live wait if its thread lives.
bool isWaitsPhase(uint32_t phase) { return isWaiting(phase) || phase == kPhaseEnded || isClaim(phase); }

// waiting|roused|confirmed|ended(g) -> dead(g), from `word`, for a wait whose thread died: true once the slot is
// dead(g), false when its setter is still to check a claim on it (only the setter moves that) or another taker took
// it meanwhile.
bool markDead(WaitSlot& slot, uint64_t word) {
    const uint32_t generation = generationOf(word);
    const uint64_t dead = pack(kPhaseDead, generation);
    while (word != dead && generationOf(word) == generation && isWaitsPhase(phaseOf(word)) &&
           phaseOf(word) != kPhaseClaimed)
        if (swap(slot.word, word, dead)) return true;
    return word == dead;
}

uint32_t readLimit(const char* path) {
    std::ifstream file(path);
    uint64_t value = 0;
    file >> value;
    return static_cast<uint32_t>(std::min<uint64_t>(value, kMaxCapacity));
}

}  // namespace

WaitTable::WaitTable(WaitTableHeader* header, WaitSlot* slots) : header_(header), slots_(slots) {}

void WaitTable::initialise(WaitTableHeader& header, uint32_t capacity) {
    header.slotBytes = sizeof(WaitSlot);
    header.capacity = capacity;
    header.highWater = 0;
    header.reached = 0;
    initialiseRobustLock(header.growth);
    initialiseRobustLock(header.dispatcher);
}

uint32_t WaitTable::systemCapacity() {
    const uint32_t threads =
        std::min(readLimit("/proc/sys/kernel/pid_max"), readLimit("/proc/sys/kernel/threads-max"));
    return std::clamp(threads, kMinCapacity, kMaxCapacity);
}

// ---- The waiting thread --------------------------------------------------------------------------

// The first slot that can be taken: waits keep to the start of the table, so that a set looks at few slots.
std::optional<WaitTicket> WaitTable::take(bool forAll) {
    for (;;) {
        const uint32_t count = load(header_->highWater);
        for (uint32_t index = 0; index < count; ++index) {
            const std::optional<uint64_t> word = lockForTake(index);
            if (!word) continue;
            WaitSlot& slot = slots_[index];
            // Published by the move to waiting below; a member's `joined` from an earlier wait names an earlier
            // generation.
            store(slot.tid, thisThreadId());
            slot.process = thisProcessNumber();
            slot.forAll = forAll ? 1 : 0;
            __atomic_store_n(&slot.memberCount, 0u, __ATOMIC_RELAXED);
            __atomic_store_n(&slot.namedMembers, uint64_t{0}, __ATOMIC_RELAXED);
            __atomic_store_n(&slot.polls, 0u, __ATOMIC_RELAXED);
            __atomic_store_n(&slot.doorbell, -1, __ATOMIC_RELAXED);
            uint32_t reached = load(header_->reached);
            while (reached <= index && !__atomic_compare_exchange_n(&header_->reached, &reached, index + 1, false,
                                                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            }
            const uint32_t generation = nextGeneration(generationOf(*word));
            // Nobody but the lock's holder moves a free or dead word.
            if (!swapFrom(slot.word, *word, pack(kPhaseWaiting, generation))) {
                pthread_mutex_unlock(&slot.owner);
                continue;
            }
            atStep(Step::TakerWaiting);
            return WaitTicket{index, generation};
        }
        if (!grow(count)) return std::nullopt;
    }
}

std::optional<uint64_t> WaitTable::lockForTake(uint32_t index) {
    WaitSlot& slot = slots_[index];
    uint64_t word = load(slot.word);
    if (phaseOf(word) != kPhaseFree && phaseOf(word) != kPhaseDead) {
        // A wait's slot: reusable once its thread died, unless a claim on it is still to be checked.
        if (!ownerDied(slot) || !markDead(slot, word)) return std::nullopt;
        atStep(Step::TakerMarkedDead);
    }
    atStep(Step::TakerChose);
    if (!tryLock(slot.owner)) return std::nullopt;  // a living thread holds it
    word = load(slot.word);
    if (isWaitsPhase(phaseOf(word))) {
        // Another taker took it after this one read it, and died: its wait is dead, and its lock's death mark went with
        // this lock. No setter takes this thread for the waiting one, nor that dead thread, once `tid` names none.
        store(slot.tid, pid_t{0});
        if (!markDead(slot, word)) {
            pthread_mutex_unlock(&slot.owner);
            return std::nullopt;
        }
        word = load(slot.word);
    }
    atStep(Step::TakerLocked);
    return word;
}

bool WaitTable::grow(uint32_t seen) {
    lockRobust(header_->growth);
    bool grown = true;
    if (load(header_->highWater) == seen) {
        const uint32_t count = std::min(seen + kChunk, header_->capacity);
        grown = count > seen && extend(count);
        if (grown) {
            for (uint32_t index = seen; index < count; ++index) {
                WaitSlot& slot = slots_[index];
                slot.word = pack(kPhaseFree, 0);
                slot.doorbell = -1;
                initialiseRobustLock(slot.owner);
            }
            store(header_->highWater, count);
        }
    }
    pthread_mutex_unlock(&header_->growth);
    return grown;
}

// Written before the wait joins a queue, and so published by the lock of the first object it joins.
void WaitTable::describe(WaitTicket ticket, uint32_t index, MemberId object) {
    WaitSlot& slot = slots_[ticket.slot];
    __atomic_store_n(&slot.members[index].identity, object.identity, __ATOMIC_RELAXED);
    if (object.named) __atomic_fetch_or(&slot.namedMembers, uint64_t{1} << index, __ATOMIC_RELAXED);
    if (index >= load(slot.memberCount)) __atomic_store_n(&slot.memberCount, index + 1, __ATOMIC_RELAXED);
}

bool WaitTable::end(WaitTicket ticket) {
    if (!moveWaiting(slots_[ticket.slot].word, ticket.generation, kPhaseEnded)) return false;
    atStep(Step::WaiterEnded);
    return true;
}

bool WaitTable::claimOwn(WaitTicket ticket, uint32_t state) {
    if (!moveWaiting(slots_[ticket.slot].word, ticket.generation, kPhaseConfirmed, claimFor(state))) return false;
    atStep(Step::WaiterEnded);
    return true;
}

void WaitTable::answerRouse(WaitTicket ticket) {
    uint64_t& word = slots_[ticket.slot].word;
    if (phaseOf(load(word)) == kPhaseRoused)
        swapFrom(word, pack(kPhaseRoused, ticket.generation), pack(kPhaseWaiting, ticket.generation));
}

// Claimed, confirmed or ended: while this thread lives, only a setter's check moves the word (claimed -> confirmed).
void WaitTable::release(WaitTicket ticket) {
    WaitSlot& slot = slots_[ticket.slot];
    if (load(slot.polls) != 0) {
        store(slot.polls, 0u);
        closeDoorbell(__atomic_exchange_n(&slot.doorbell, -1, __ATOMIC_SEQ_CST));
    }
    for (uint64_t word = load(slot.word); !swap(slot.word, word, pack(kPhaseFree, ticket.generation));) {
    }
    atStep(Step::WaiterFreed);
    pthread_mutex_unlock(&slot.owner);
}

uint32_t WaitTable::state(WaitTicket ticket) const { return stateOf(load(slots_[ticket.slot].word)); }

uint32_t* WaitTable::sleepWord(WaitTicket ticket) { return futexOf(slots_[ticket.slot]); }

// Marked as polling before the wait looks at its state again: a claim either comes before that look or sees the mark.
int WaitTable::startPolling(WaitTicket ticket) {
    WaitSlot& slot = slots_[ticket.slot];
    const int fd = openDoorbell(ticket.slot);
    if (fd < 0) return -1;
    store(slot.doorbell, fd);
    store(slot.polls, 1u);
    return fd;
}

// ---- Queues ------------------------------------------------------------------------------------------

// Under the object's lock, as are the reads of a set that looks at the member.
void WaitTable::join(WaitTicket ticket, uint32_t index, uint32_t place) {
    WaitMember& member = slots_[ticket.slot].members[index];
    __atomic_store_n(&member.place, place, __ATOMIC_RELAXED);
    store(member.joined, ticket.generation);
}

bool WaitTable::leave(WaitTicket ticket, uint32_t index) {
    WaitMember& member = slots_[ticket.slot].members[index];
    if (load(member.joined) != ticket.generation) return false;
    store(member.joined, 0u);
    return true;
}

bool WaitTable::isJoined(WaitTicket ticket, uint32_t index) const {
    return load(slots_[ticket.slot].members[index].joined) == ticket.generation;
}

bool WaitTable::rejoin(WaitTicket ticket, uint32_t index) {
    WaitSlot& slot = slots_[ticket.slot];
    const uint64_t word = load(slot.word);
    WaitMember& member = slot.members[index];
    if (!isWaiting(phaseOf(word)) || generationOf(word) != ticket.generation || load(member.joined) == ticket.generation)
        return false;
    store(member.joined, ticket.generation);
    return true;
}

std::optional<QueuedWait> WaitTable::firstQueued(const MemberId& object, std::optional<uint32_t> after,
                                                 std::vector<WaitTicket>* unwoken) {
    std::optional<QueuedWait> first;
    const uint32_t count = load(header_->reached);
    for (uint32_t index = 0; index < count; ++index) {
        WaitSlot& slot = slots_[index];
        const uint64_t word = load(slot.word);
        const uint32_t phase = phaseOf(word);
        const uint32_t generation = generationOf(word);
        if (!isWaiting(phase) && !isClaim(phase)) continue;
        if (!object.named && load(slot.process) != thisProcessNumber()) continue;
        const uint64_t named = load(slot.namedMembers);
        const uint32_t members = std::min(load(slot.memberCount), kMaxMembers);
        for (uint32_t i = 0; i < members; ++i) {
            const WaitMember& member = slot.members[i];
            if (load(member.identity) != object.identity || ((named >> i & 1) != 0) != object.named) continue;
            if (isClaim(phase)) {  // queued here, or taken out of this queue by its claim
                if (unwoken && load(slot.woken) != generation && waitingThreadLives(slot))
                    unwoken->push_back({index, generation});
                break;
            }
            if (load(member.joined) != generation) continue;
            const uint32_t place = load(member.place);
            if ((after && !placeBefore(*after, place)) || (first && !placeBefore(place, first->place))) continue;
            first = QueuedWait{{index, generation}, i, place, load(slot.forAll) != 0};
        }
    }
    return first;
}

WaitMembers WaitTable::members(WaitTicket ticket) const {
    const WaitSlot& slot = slots_[ticket.slot];
    WaitMembers members{std::min(load(slot.memberCount), kMaxMembers), {}};
    const uint64_t named = load(slot.namedMembers);
    for (uint32_t i = 0; i < members.count; ++i)
        members.ids[i] = {load(slot.members[i].identity), (named >> i & 1) != 0};
    return members;
}

std::pair<uint64_t, pid_t> WaitTable::waiter(WaitTicket ticket) const {
    const WaitSlot& slot = slots_[ticket.slot];
    return {load(slot.process), load(slot.tid)};
}

std::vector<MemberId> WaitTable::membersOfWaitsForAll(const MemberId& object) {
    std::vector<MemberId> ids;
    const uint32_t count = load(header_->reached);
    for (uint32_t index = 0; index < count; ++index) {
        const WaitSlot& slot = slots_[index];
        const uint64_t word = load(slot.word);
        if (!isWaiting(phaseOf(word)) || load(slot.forAll) == 0) continue;
        if (!object.named && load(slot.process) != thisProcessNumber()) continue;
        const WaitMembers members = this->members({index, generationOf(word)});
        for (uint32_t i = 0; i < members.count; ++i)
            if (members.ids[i] == object && load(slot.members[i].joined) == generationOf(word)) {
                ids.insert(ids.end(), members.ids, members.ids + members.count);
                break;
            }
    }
    return ids;
}

// ---- Setters -------------------------------------------------------------------------------------

bool WaitTable::claim(WaitTicket ticket, uint32_t state) {
    WaitSlot& slot = slots_[ticket.slot];
    const uint32_t claim = claimFor(state);
    wakeIfThisThreadDies(ticket);
    const bool given = waitingThreadLives(slot) && moveWaiting(slot.word, ticket.generation, kPhaseClaimed, claim);
    if (given) atStep(Step::SetterClaimed);
    if (!given || !checkClaim(slot, pack(kPhaseClaimed, ticket.generation, claim))) {
        clearWakeOnDeath();
        return false;
    }
    atStep(Step::SetterChecked);
    return true;
}

void WaitTable::wakeIfThisThreadDies(WaitTicket ticket) { wakeOnDeath(futexOf(slots_[ticket.slot])); }

// A claim just made stands while the waiting thread lives (confirmed), and is taken back when it does not (the slot
// then dead). Only this setter and the waiting thread move a claimed word: a word no longer claimed was taken by the
// waiting thread.
bool WaitTable::checkClaim(WaitSlot& slot, uint64_t claimed) {
    const bool lives = waitingThreadLives(slot);
    const uint64_t checked = lives ? pack(kPhaseConfirmed, generationOf(claimed), claimOf(claimed))
                                   : pack(kPhaseDead, generationOf(claimed));
    return !swapFrom(slot.word, claimed, checked) || lives;
}

void WaitTable::rouse(WaitSlot& slot, uint32_t index) {
    syscall(SYS_futex, futexOf(slot), FUTEX_WAKE, 1, nullptr, nullptr, 0);
    if (load(slot.polls) != 0) ring(slot, index);
}

void WaitTable::wake(WaitTicket ticket) {
    WaitSlot& slot = slots_[ticket.slot];
    rouse(slot, ticket.slot);
    store(slot.woken, ticket.generation);
}

// The word changes before the wake, so that a wait about to sleep on it does not.
bool WaitTable::rouseOneWaitOf(uint64_t process, pid_t except) {
    const uint32_t count = load(header_->reached);
    for (uint32_t index = 0; index < count; ++index) {
        WaitSlot& slot = slots_[index];
        const uint64_t word = load(slot.word);
        if (!isWaiting(phaseOf(word)) || load(slot.process) != process || load(slot.tid) == except ||
            !waitingThreadLives(slot))
            continue;
        if (phaseOf(word) == kPhaseRoused) return true;
        if (!swapFrom(slot.word, word, pack(kPhaseRoused, generationOf(word)))) continue;
        rouse(slot, index);
        return true;
    }
    return false;
}

void WaitTable::wakeUnwoken() {
    const uint32_t count = load(header_->reached);
    for (uint32_t index = 0; index < count; ++index) {
        const WaitSlot& slot = slots_[index];
        const uint64_t word = load(slot.word);
        if (isClaim(phaseOf(word)) && load(slot.woken) != generationOf(word) && waitingThreadLives(slot))
            wake({index, generationOf(word)});
    }
}

bool WaitTable::settleClaim(WaitTicket ticket, uint32_t state) {
    WaitSlot& slot = slots_[ticket.slot];
    const uint64_t word = load(slot.word);
    if (!isClaim(phaseOf(word)) || generationOf(word) != ticket.generation) return false;
    const uint32_t claimed = stateOf(word);
    if (state >= kClaimedAll ? claimed < kClaimedAll : claimed != state) return false;
    return phaseOf(word) == kPhaseConfirmed || checkClaim(slot, word);
}

bool WaitTable::holdsClaim(WaitTicket ticket) const {
    const WaitSlot& slot = slots_[ticket.slot];
    const uint64_t word = load(slot.word);
    return isClaim(phaseOf(word)) && generationOf(word) == ticket.generation && waitingThreadLives(slot);
}

uint32_t* WaitTable::lockWordOf(WaitTicket ticket) { return robustLockWord(slots_[ticket.slot].owner); }

uint32_t* WaitTable::bell() { return &header_->bell; }

void WaitTable::lockDispatcher() { lockRobust(header_->dispatcher); }

void WaitTable::unlockDispatcher() { pthread_mutex_unlock(&header_->dispatcher); }

uint32_t WaitTable::slotsInUse() const {
    uint32_t inUse = 0;
    const uint32_t count = load(header_->reached);
    for (uint32_t index = 0; index < count; ++index) {
        const WaitSlot& slot = slots_[index];
        const uint32_t phase = phaseOf(load(slot.word));
        if (phase == kPhaseFree || phase == kPhaseDead) continue;
        const bool reusable = ownerDied(slot) && phase != kPhaseClaimed;  // a taker marks it dead
        if (!reusable) ++inUse;
    }
    return inUse;
}

}  // namespace win::sync
