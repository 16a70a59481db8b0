#include "hand_over.h"

#include <algorithm>

namespace win::sync {
namespace {

// A wait for any object: a named object's machine table when the wait names one (an unnamed object's queue takes any
// table), else this process's table; null when no object hands over.
WaitTable* tableForAny(std::span<SyncObject* const> objects) {
    WaitTable* table = nullptr;
    for (SyncObject* object : objects) {
        if (!object || !object->handsOver()) continue;
        table = object->cell().waitTable();
        if (table != processWaitTable()) break;
    }
    return table;
}

// A wait for all objects: the table of them all when they share one and one of them hands over. A set must reach
// every other object of the wait, so objects of another kind (or none of the events, semaphores and mutexes) leave
// the wait to take them itself.
WaitTable* tableForAll(std::span<SyncObject* const> objects) {
    if (std::ranges::any_of(objects, [](SyncObject* object) { return !object; })) return nullptr;
    WaitTable* table = objects.front()->cell().waitTable();
    for (SyncObject* object : objects)
        if (object->cell().waitTable() != table) return nullptr;
    return std::ranges::any_of(objects, [](SyncObject* object) { return object->handsOver(); }) ? table : nullptr;
}

}  // namespace

HandOver::HandOver(std::span<SyncObject* const> objects, bool forAll)
    : objects_(objects), forAll_(forAll), table_(forAll ? tableForAll(objects) : tableForAny(objects)) {
    if (table_) ticket_ = table_->take(forAll);
    if (!ticket_) return;
    // A wait for all objects names them all before it joins a queue: a set reads them.
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i] && (forAll || objects[i]->handsOver()))
            table_->describe(*ticket_, static_cast<uint32_t>(i), objects[i]->cell().memberId());
    for (size_t i = 0; i < objects.size() && table_->state(*ticket_) == WaitTable::kWaiting; ++i)
        if (objects[i] && objects[i]->handsOver())
            joined_[i] = objects[i]->join(*table_, *ticket_, static_cast<uint32_t>(i), forAll);
}

HandOver::~HandOver() {
    if (!ticket_) return;
    for (size_t i = 0; i < objects_.size(); ++i)
        if (joined_[i]) objects_[i]->leave(*table_, *ticket_, static_cast<uint32_t>(i), forAll_);
    table_->release(*ticket_);
}

std::optional<DWORD> HandOver::claimed() {
    if (!ticket_ || acceptedAny_) return acceptedAny_;
    const uint32_t state = table_->state(*ticket_);
    if (state >= WaitTable::kClaimedAll)
        return state == WaitTable::kClaimedAll ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + (state - WaitTable::kClaimedAll - 1);
    if (!WaitTable::isClaimed(state)) return std::nullopt;
    const uint32_t index = state - WaitTable::kClaimedAny;
    SyncObject& object = *objects_[index];
    object.acceptClaim(*ticket_);
    acceptedAny_ = (object.takeAbandoned() ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + index;
    return acceptedAny_;
}

bool HandOver::end() { return !ticket_ || table_->end(*ticket_); }

bool HandOver::claimAll(std::optional<uint32_t> abandoned) {
    return !ticket_ || table_->claimOwn(*ticket_, WaitTable::claimedAll(abandoned));
}

std::optional<FutexWait> HandOver::futex() const {
    if (!ticket_) return std::nullopt;
    return FutexWait{table_->sleepWord(*ticket_), WaitTable::kWaitingWord};
}

int HandOver::startPolling() { return ticket_ ? table_->startPolling(*ticket_) : -1; }

void HandOver::slept() {
    if (!ticket_) return;
    table_->answerRouse(*ticket_);
    watch_.slept();
}

}  // namespace win::sync
