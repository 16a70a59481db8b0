#include "hand_over.h"

namespace win::sync {
namespace {

// A named object's machine table when the wait names one (an unnamed object's queue takes any table), else
// this process's table; null when no object hands over.
WaitTable* tableFor(std::span<SyncObject* const> objects) {
    WaitTable* table = nullptr;
    for (SyncObject* object : objects) {
        if (!object || !object->handsOver()) continue;
        table = object->waitTable();
        if (table != &processWaitTable()) break;
    }
    return table;
}

}  // namespace

HandOver::HandOver(std::span<SyncObject* const> objects) : objects_(objects), table_(tableFor(objects)) {
    if (table_) ticket_ = table_->take();
    if (!ticket_) return;
    for (size_t i = 0; i < objects.size() && table_->state(*ticket_) == WaitTable::kWaiting; ++i)
        if (objects[i] && objects[i]->handsOver())
            joined_[i] = objects[i]->join(*table_, *ticket_, static_cast<uint32_t>(i));
}

HandOver::~HandOver() {
    if (!ticket_) return;
    for (size_t i = 0; i < objects_.size(); ++i)
        if (joined_[i]) objects_[i]->leave(*table_, *ticket_);
    table_->release(*ticket_);
}

std::optional<DWORD> HandOver::claimed() const {
    if (!ticket_) return std::nullopt;
    const uint32_t state = table_->state(*ticket_);
    if (state < WaitTable::kClaimedBase) return std::nullopt;
    return WAIT_OBJECT_0 + (state - WaitTable::kClaimedBase);
}

bool HandOver::end() { return !ticket_ || table_->end(*ticket_); }

std::optional<FutexWait> HandOver::futex() const {
    if (!ticket_) return std::nullopt;
    return FutexWait{table_->stateWord(*ticket_), WaitTable::kWaiting};
}

int HandOver::startPolling() { return ticket_ ? table_->startPolling(*ticket_) : -1; }

}  // namespace win::sync
