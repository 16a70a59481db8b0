// Named steps of the hand-off of sets (wait_slots.h), where a party can stop or die: a test may hold, stop or kill the
// thread that reaches one. Without a hook, a step costs one load.
#pragma once

namespace win::sync {

enum class Step {
    // A thread taking a slot for its wait
    TakerChose,       // it read the slot's word free or dead (or marked it dead), to try its lock; it holds nothing
    TakerMarkedDead,  // it marked dead the slot of a wait whose thread died; it holds nothing
    TakerLocked,      // it holds the slot's lock; the word is still free or dead
    TakerWaiting,     // the slot waits under its new generation; the wait has joined no queue yet
    // The waiting thread
    WaiterEnded,  // it ended its wait on its own, or claimed it itself
    WaiterFreed,  // it stored its slot free and still holds the slot's lock
    // A set or release handing a unit to a wait
    SetterDispatching,  // it holds the dispatcher, and no record yet (waits for all objects are queued on the object)
    SetterSetAside,     // a wait for all: it set aside a unit of one of the wait's other objects; no claim yet
    SetterClaimed,      // it claimed the wait; it has not checked yet that the wait's thread lived
    SetterChecked,      // its claim stands; it still holds the object's lock
    SetterTook,         // a wait for all: it took the unit it set aside of one of the wait's other objects
    SetterUnlocked,     // it gave up the object's lock; the wait it claimed is not woken yet
    SetterWoken,        // it woke the wait
};

using StepHook = void (*)(Step);

// Tests only: `hook` runs at every step from now on (null: none).
void setStepHook(StepHook hook);
void atStep(Step step);

}  // namespace win::sync
