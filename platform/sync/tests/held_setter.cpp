/*
 * Stops one thread in the middle of a set at a chosen step and keeps it there until the test lets
 * it go. It does this through the set's step hook and file-scope flags guarded by one mutex. The
 * constructor resets those flags before it installs the hook and starts the thread. held() waits
 * for the hook to report arrival, and letGo() or the destructor releases it.
 */
#include "held_setter.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex mutex;
std::condition_variable changed;
win::sync::SetStep heldStep;
bool reached = false;
bool goOn = false;
// Only the thread started here is held; any other thread passing through the hook goes on at once.
thread_local bool isHeldSetter = false;

void holdAtStep(win::sync::SetStep step) {
    if (!isHeldSetter || step != heldStep) return;
    isHeldSetter = false;  // once
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [] { return goOn; });
}

}  // namespace

HeldSetter::HeldSetter(win::sync::SetStep step, std::function<void()> set) {
    {
        std::lock_guard lock(mutex);
        heldStep = step;
        reached = goOn = false;
    }
    win::sync::setStepHook(holdAtStep);
    thread_ = std::thread([set = std::move(set)] {
        isHeldSetter = true;
        set();
        isHeldSetter = false;
    });
}

HeldSetter::~HeldSetter() {
    letGo();
    thread_.join();
    win::sync::setStepHook(nullptr);
}

bool HeldSetter::held() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [] { return reached; });
}

void HeldSetter::letGo() {
    std::lock_guard lock(mutex);
    goOn = true;
    changed.notify_all();
}
