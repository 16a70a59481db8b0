#include "missed_wake_watch.h"

#include <pthread.h>

#include <atomic>
#include <chrono>

#include "thread_ids.h"
#include "wait_slots.h"

namespace win::sync {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> watched{false};  // a wait of this process is the watch
std::atomic<int> sleeping{0};      // waits of this process that have slept with a slot and not ended
std::atomic<Clock::rep> nextLook{0};

const bool forgottenAtFork = [] {
    pthread_atfork(nullptr, nullptr, [] {  // only the forking thread is in the child
        watched = false;
        sleeping = 0;
    });
    return true;
}();

}  // namespace

MissedWakeWatch::~MissedWakeWatch() {
    if (!counted_) return;
    const bool othersSleep = --sleeping > 0;
    if (!watching_) return;
    watched = false;
    if (othersSleep)
        for (WaitTable* table : heldWaitTables())
            if (table->rouseOneWaitOf(thisProcessNumber(), thisThreadId())) break;
}

int MissedWakeWatch::lookEveryMs(uint32_t slot) {
    if (!counted_) {
        counted_ = true;
        ++sleeping;
    }
    if (!watching_ && !watched.load() && !watched.exchange(true)) watching_ = true;  // no write while a watch is there
    return watching_ ? kWatchMs : missedWakeLookMs(slot);
}

void MissedWakeWatch::slept() {
    if (!watching_) return;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep due = nextLook.load();
    const Clock::rep next = now + std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(kWatchMs)).count();
    if (now < due || !nextLook.compare_exchange_strong(due, next)) return;
    for (WaitTable* table : heldWaitTables()) table->wakeUnwoken();
}

}  // namespace win::sync
