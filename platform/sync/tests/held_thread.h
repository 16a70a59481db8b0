// Holds a thread of this process at a step of the hand-off of sets, until the test lets it go: a party stopped there.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "sync_steps.h"

class HeldThread {
public:
    // Runs `work` in a thread of its own, which is held the first time it reaches `step` (none: never).
    HeldThread(std::optional<win::sync::Step> step, std::function<void()> work);
    ~HeldThread();  // lets it go and joins it
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

    // The thread reached its step (within 10 s).
    bool held();
    void letGo();
    // Its work has ended (within `seconds`).
    bool endedWithin(int seconds);
    // The thread's process and kernel thread ids, once it runs.
    std::pair<pid_t, pid_t> ids();

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<win::sync::Step> step;
        bool reached = false;
        bool goOn = false;
        bool ended = false;
        pid_t tid = 0;
    };

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};
