// One sleeping wait of this process at a time is its watch: every kWatchMs it wakes the claimed waits of every wait
// table the process holds whose setter has not woken them (the setter stopped before its wake, or died where neither
// the kernel nor the next holder of the object's lock wakes them). Every sleeping wait with a slot takes the watch, at
// any of its passes, when no wait has it. A wait that ends while no wait watches and others of the process sleep (it
// was the watch, or the wait the watch was handed to ended first) hands the watch on: it rouses a waiting one
// (wait_slots.h), which cannot then sleep on without taking the watch, and then looks once more, waking the claimed
// waits not woken. A claim made before that look is found by it; one made after finds the roused wait watching (or is
// that wait's own, which hands the watch on again as it ends). So while a wait of the process sleeps with a slot, a wait
// watches or is roused to, and a claim whose wake was missed is woken within two periods. A woken wait returns once it
// has left the queues of its other objects, which a process stopped holding one's lock holds up.
#pragma once

namespace win::sync {

constexpr int kWatchMs = 5000;

// A sleeping wait's part in the watch.
class MissedWakeWatch {
public:
    MissedWakeWatch() = default;
    ~MissedWakeWatch();  // hands the watch on
    MissedWakeWatch(const MissedWakeWatch&) = delete;
    MissedWakeWatch& operator=(const MissedWakeWatch&) = delete;

    // Before the wait sleeps: it takes the watch when no wait has it; how long it may sleep before it must look (-1:
    // no limit).
    int lookEveryMs();
    // After it slept: the watch looks, when the time has come.
    void slept();

private:
    bool counted_ = false;  // among the sleeping waits of the process
    bool watching_ = false;
};

}  // namespace win::sync
