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
    WaiterSleeping,  // it looked at its objects and at their owners, and sleeps next on what it saw
    WaiterWoken,     // its sleep ended (woken, or its time passed); it has not looked again yet
    WaiterEnded,     // it ended its wait on its own, or claimed it itself
    HeirLocked,      // handed a mutex, it holds the mutex's record lock and has not taken the mark yet
    WaiterFreed,     // it stored its slot free and still holds the slot's lock
    WatchHandingOn,  // it ended while no wait watched, roused another to watch, and has not looked for claims yet
    // A set or release handing a unit to a wait
    SetterDispatching,  // it holds the dispatcher, and no record yet (waits for all objects are queued on the object)
    SetterSetAside,     // it set aside a unit for the wait (of the object, or of another object of a wait for all)
    SetterDequeued,     // it took the wait out of the object's queues; it has not claimed it yet
    SetterClaimed,      // it claimed the wait; it has not checked yet that the wait's thread lived
    SetterChecked,      // its claim stands; it still holds the object's lock
    SetterTook,         // it took a unit it set aside for the wait
    SetterUnlocked,     // it gave up the object's lock; the wait it claimed is not woken yet
    SetterWoken,        // it woke the wait
};

using StepHook = void (*)(Step);

// Tests only: `hook` runs at every step from now on (null: none).
void setStepHook(StepHook hook);
void atStep(Step step);

}  // namespace win::sync
