/*
 * Keeps the test hook in an atomic and calls it whenever a thread reaches a named step; with no
 * hook, each step is a single load.
 */
#include "sync_steps.h"

#include <atomic>

namespace win::sync {
namespace {

std::atomic<StepHook> stepHook{nullptr};

}  // namespace

void setStepHook(StepHook hook) { stepHook.store(hook); }

void atStep(Step step) {
    if (StepHook hook = stepHook.load(std::memory_order_relaxed)) hook(step);
}

}  // namespace win::sync
