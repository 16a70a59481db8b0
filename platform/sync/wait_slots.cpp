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

static_assert(std::endian::native == std::endian::little, "the state is the low half of a slot's word");

constexpr uint32_t kChunk = 64;  // slots set up at a time
constexpr uint32_t kMinCapacity = 1024;
constexpr uint32_t kMaxCapacity = 1u << 22;  // the largest pid_max there is

constexpr uint64_t pack(uint32_t state, uint32_t generation) { return uint64_t{generation} << 32 | state; }
constexpr uint32_t stateOf(uint64_t word) { return static_cast<uint32_t>(word); }
constexpr uint32_t generationOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

template <class T>
T load(const T& value) {
    return __atomic_load_n(&value, __ATOMIC_SEQ_CST);
}
template <class T>
void store(T& value, T desired) {
    __atomic_store_n(&value, desired, __ATOMIC_SEQ_CST);
}
bool swap(uint64_t& word, uint64_t expected, uint64_t desired) {
    return __atomic_compare_exchange_n(&word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// The kernel's robust-futex word of a lock: its owner's thread id, and FUTEX_OWNER_DIED once that owner died.
uint32_t lockWord(const pthread_mutex_t& lock) {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(&lock.__data.__lock), __ATOMIC_SEQ_CST);
}
bool ownerDied(const WaitSlot& slot) { return (lockWord(slot.owner) & FUTEX_OWNER_DIED) != 0; }
bool ownerLives(const WaitSlot& slot) {
    const uint32_t word = lockWord(slot.owner);
    return (word & FUTEX_TID_MASK) != 0 && (word & FUTEX_OWNER_DIED) == 0;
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

// The first slot that is free, or whose waiting thread died: waits keep to the start of the table, so that a set
// looks at few slots.
std::optional<WaitTicket> WaitTable::take(bool forAll) {
    for (;;) {
        const uint32_t count = load(header_->highWater);
        for (uint32_t index = 0; index < count; ++index) {
            if (!tryTake(index)) continue;
            WaitSlot& slot = slots_[index];
            // Published by the store of the word below; a member's `joined` from an earlier wait names an
            // earlier generation.
            slot.pid = thisProcessId();
            slot.tid = thisThreadId();
            slot.process = thisProcessNumber();
            slot.forAll = forAll ? 1 : 0;
            __atomic_store_n(&slot.memberCount, 0u, __ATOMIC_RELAXED);
            __atomic_store_n(&slot.namedMembers, uint64_t{0}, __ATOMIC_RELAXED);
            __atomic_store_n(&slot.polls, 0u, __ATOMIC_RELAXED);
            __atomic_store_n(&slot.doorbell, -1, __ATOMIC_RELAXED);
            uint32_t generation = generationOf(load(slot.word)) + 1;
            if (generation == 0) generation = 1;  // a member's `joined` 0 means not joined
            uint32_t reached = load(header_->reached);
            while (reached <= index && !__atomic_compare_exchange_n(&header_->reached, &reached, index + 1, false,
                                                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            }
            store(slot.word, pack(kWaiting, generation));
            return WaitTicket{index, generation};
        }
        if (!grow(count)) return std::nullopt;
    }
}

// Leaves the slot taking, and locked by the calling thread, when it takes it.
bool WaitTable::tryTake(uint32_t index) {
    WaitSlot& slot = slots_[index];
    uint64_t word = load(slot.word);
    if (stateOf(word) != kFree) {
        if (!ownerDied(slot)) return false;
        const uint64_t dead = pack(kDead, generationOf(word));
        if (word != dead && !swap(slot.word, word, dead)) return false;
        if (load(slot.claimers) != 0) return false;  // a claim is being checked: its setter sees the mark
        word = dead;
    }
    if (!swap(slot.word, word, pack(kTaking, generationOf(word)))) return false;
    const int locked = pthread_mutex_trylock(&slot.owner);
    if (locked == EOWNERDEAD) {
        pthread_mutex_consistent(&slot.owner);
    } else if (locked != 0) {
        store(slot.word, word);  // freed, and not unlocked yet by the thread that freed it
        return false;
    }
    return true;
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
                slot.word = pack(kFree, 0);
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
    return swap(slots_[ticket.slot].word, pack(kWaiting, ticket.generation), pack(kEnded, ticket.generation));
}

bool WaitTable::claimOwn(WaitTicket ticket, uint32_t state) {
    return swap(slots_[ticket.slot].word, pack(kWaiting, ticket.generation), pack(state, ticket.generation));
}

void WaitTable::release(WaitTicket ticket) {
    WaitSlot& slot = slots_[ticket.slot];
    if (load(slot.polls) != 0) {
        store(slot.polls, 0u);
        closeDoorbell(__atomic_exchange_n(&slot.doorbell, -1, __ATOMIC_SEQ_CST));
    }
    store(slot.word, pack(kFree, ticket.generation));
    pthread_mutex_unlock(&slot.owner);
}

uint32_t WaitTable::state(WaitTicket ticket) const { return stateOf(load(slots_[ticket.slot].word)); }

uint32_t* WaitTable::stateWord(WaitTicket ticket) { return reinterpret_cast<uint32_t*>(&slots_[ticket.slot].word); }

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
    __atomic_store_n(&member.joined, ticket.generation, __ATOMIC_RELAXED);
}

bool WaitTable::leave(WaitTicket ticket, uint32_t index) {
    WaitMember& member = slots_[ticket.slot].members[index];
    if (load(member.joined) != ticket.generation) return false;
    __atomic_store_n(&member.joined, 0u, __ATOMIC_RELAXED);
    return true;
}

std::optional<QueuedWait> WaitTable::firstQueued(const MemberId& object, std::optional<uint32_t> after,
                                                 std::vector<WaitTicket>* unwoken) {
    std::optional<QueuedWait> first;
    const uint32_t count = load(header_->reached);
    for (uint32_t index = 0; index < count; ++index) {
        WaitSlot& slot = slots_[index];
        const uint64_t word = load(slot.word);
        const uint32_t state = stateOf(word);
        const uint32_t generation = generationOf(word);
        if (state != kWaiting && !isClaimed(state)) continue;
        if (!object.named && load(slot.process) != thisProcessNumber()) continue;
        const uint64_t named = load(slot.namedMembers);
        const uint32_t members = std::min(load(slot.memberCount), kMaxMembers);
        for (uint32_t i = 0; i < members; ++i) {
            const WaitMember& member = slot.members[i];
            if (load(member.joined) != generation || load(member.identity) != object.identity ||
                ((named >> i & 1) != 0) != object.named)
                continue;
            if (isClaimed(state)) {
                if (unwoken && load(slot.woken) != generation && !ownerDied(slot))
                    unwoken->push_back({index, generation});
                break;
            }
            const uint32_t place = load(member.place);
            if ((after && !placeBefore(*after, place)) || (first && !placeBefore(place, first->place))) continue;
            first = QueuedWait{{index, generation}, i, place, load(slot.forAll) != 0};
        }
    }
    return first;
}

WaitMembers WaitTable::members(WaitTicket ticket) const {
    const WaitSlot& slot = slots_[ticket.slot];
    WaitMembers members{load(slot.pid), load(slot.tid), std::min(load(slot.memberCount), kMaxMembers), {}};
    const uint64_t named = load(slot.namedMembers);
    for (uint32_t i = 0; i < members.count; ++i)
        members.ids[i] = {load(slot.members[i].identity), (named >> i & 1) != 0};
    return members;
}

// ---- Setters -------------------------------------------------------------------------------------

bool WaitTable::claim(WaitTicket ticket, uint32_t state) {
    WaitSlot& slot = slots_[ticket.slot];
    const uint64_t claimed = pack(state, ticket.generation);
    __atomic_fetch_add(&slot.claimers, 1u, __ATOMIC_SEQ_CST);
    bool given = ownerLives(slot) && swap(slot.word, pack(kWaiting, ticket.generation), claimed);
    if (given) {
        atStep(SetStep::ClaimMade);
        given = checkClaim(slot, claimed);
    }
    __atomic_fetch_sub(&slot.claimers, 1u, __ATOMIC_SEQ_CST);
    return given;
}

// A claim just made: kept while its thread lives or once the wait went on with it; taken back (the slot then dead)
// when the thread died without taking it.
bool WaitTable::checkClaim(WaitSlot& slot, uint64_t claimed) {
    const uint64_t dead = pack(kDead, generationOf(claimed));
    for (;;) {
        if (!ownerDied(slot)) return true;
        const uint64_t word = load(slot.word);
        if (word != claimed) return word != dead;
        if (swap(slot.word, claimed, dead)) return false;
    }
}

void WaitTable::wake(WaitTicket ticket) {
    WaitSlot& slot = slots_[ticket.slot];
    syscall(SYS_futex, stateWord(ticket), FUTEX_WAKE, 1, nullptr, nullptr, 0);
    if (load(slot.polls) != 0) ring(slot, ticket.slot);
    store(slot.woken, ticket.generation);
}

void WaitTable::lockDispatcher() { lockRobust(header_->dispatcher); }

void WaitTable::unlockDispatcher() { pthread_mutex_unlock(&header_->dispatcher); }

}  // namespace win::sync
