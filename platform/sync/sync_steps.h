// Named steps of a set or release, where a test may hold the thread that makes it (to stand for a setter preempted,
// stopped or killed there). Without a hook, a step costs one load.
#pragma once

namespace win::sync {

enum class SetStep {
    ClaimMade,        // a wait was claimed; the setter has not checked yet that its thread lived
    ClaimedNotWoken,  // a wait was claimed and the object's lock given up; the wait is not woken yet
};

using StepHook = void (*)(SetStep);

// Tests only: `hook` runs at every step from now on (null: none).
void setStepHook(StepHook hook);
void atStep(SetStep step);

}  // namespace win::sync
