// One sleeping wait of this process at a time is its watch: every kWatchMs it wakes the claimed waits of every wait
// table the process holds whose setter has not woken them (the setter stopped before its wake, or died where neither
// the kernel nor the next holder of the object's lock wakes them). When the watch's wait ends while other waits of the
// process sleep, it wakes one of them, which takes the watch over. A wait that is not the watch looks at its own word
// only every missedWakeLookMs (wait_slots.h), should the watch be lost meanwhile.
#pragma once

#include <cstdint>

namespace win::sync {

constexpr int kWatchMs = 5000;

// A sleeping wait's part in the watch.
class MissedWakeWatch {
public:
    MissedWakeWatch() = default;
    ~MissedWakeWatch();  // hands the watch on
    MissedWakeWatch(const MissedWakeWatch&) = delete;
    MissedWakeWatch& operator=(const MissedWakeWatch&) = delete;

    // Before the wait sleeps: it takes the watch when no wait has it; how long it may sleep before it must look.
    int lookEveryMs(uint32_t slot);
    // After it slept: the watch looks, when the time has come.
    void slept();

private:
    bool counted_ = false;  // among the sleeping waits of the process
    bool watching_ = false;
};

}  // namespace win::sync
