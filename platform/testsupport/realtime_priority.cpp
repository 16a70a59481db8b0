#include "testsupport/realtime_priority.h"

#include <sched.h>

#include <thread>

namespace testsupport {

bool mayUseRealtimePriorities() {
    bool mayRaise = false;
    std::thread([&] {  // a thread of its own, so the caller's policy stays as it is
        sched_param parameters{1};
        mayRaise = sched_setscheduler(0, SCHED_FIFO, &parameters) == 0;
    }).join();
    return mayRaise;
}

}  // namespace testsupport
