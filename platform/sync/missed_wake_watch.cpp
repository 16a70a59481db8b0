#include "missed_wake_watch.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "sync_steps.h"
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

// Rouses a waiting wait of the process to take the watch, then looks once more: a claim made after the look finds the
// roused wait watching, or is its own (a claimed wait that ends hands the watch on again).
void handOn() {
    const std::vector<WaitTable*> tables = heldWaitTables();
    for (WaitTable* table : tables)
        if (table->rouseOneWaitOf(thisProcessNumber(), thisThreadId())) break;
    atStep(Step::WatchHandingOn);
    for (WaitTable* table : tables) table->wakeUnwoken();
}

}  // namespace

// The watch is given up before the wait stops counting: a wait that counts itself and then finds the watch taken is
// counted here, and roused.
MissedWakeWatch::~MissedWakeWatch() {
    if (!counted_) return;
    if (watching_) watched = false;
    const bool othersSleep = --sleeping > 0;
    if (othersSleep && !watched.load()) handOn();
}

int MissedWakeWatch::lookEveryMs() {
    if (!counted_) {
        counted_ = true;
        ++sleeping;
    }
    if (!watching_ && !watched.load() && !watched.exchange(true)) watching_ = true;  // no write while a watch is there
    return watching_ ? kWatchMs : -1;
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
