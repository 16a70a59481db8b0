/*
 * Runs work in its own thread and, through the step hook, stops that thread the first time it
 * reaches a chosen step, until the test lets it go. Each instance keeps its flags and the thread's
 * id in a State shared by the object and the thread, guarded by its mutex. held(), endedWithin()
 * and ids() wait on its condition variable for the thread to report.
 */
#include "held_thread.h"

#include <unistd.h>

#include <chrono>

namespace {

thread_local HeldThread::State* heldHere = nullptr;  // the held thread's own, until it has been held

void holdAtStep(win::sync::Step step) {
    HeldThread::State* state = heldHere;
    // An empty step never equals a real one, so a thread given none is never held.
    if (!state || step != state->step) return;
    heldHere = nullptr;  // once
    std::unique_lock lock(state->mutex);
    state->reached = true;
    state->changed.notify_all();
    state->changed.wait(lock, [state] { return state->goOn; });
}

}  // namespace

HeldThread::HeldThread(std::optional<win::sync::Step> step, std::function<void()> work) {
    state_->step = step;
    win::sync::setStepHook(holdAtStep);
    // The thread keeps its own copy of the shared_ptr, so the State it reports to lives while it
    // runs.
    thread_ = std::thread([state = state_, work = std::move(work)] {
        {
            std::lock_guard lock(state->mutex);
            // Published before the work starts, so ids() can return while the thread is held.
            state->tid = gettid();
            state->changed.notify_all();
        }
        heldHere = state.get();
        work();
        heldHere = nullptr;
        std::lock_guard lock(state->mutex);
        state->ended = true;
        state->changed.notify_all();
    });
}

HeldThread::~HeldThread() {
    letGo();
    thread_.join();
}

bool HeldThread::held() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(10), [this] { return state_->reached; });
}

void HeldThread::letGo() {
    std::lock_guard lock(state_->mutex);
    state_->goOn = true;
    state_->changed.notify_all();
}

bool HeldThread::endedWithin(int seconds) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return state_->ended; });
}

std::pair<pid_t, pid_t> HeldThread::ids() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->tid != 0; });
    return {getpid(), state_->tid};
}
