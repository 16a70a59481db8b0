// Holds a thread of this process that sets an object at a step of its set, until the test lets it go.
#pragma once

#include <functional>
#include <thread>

#include "sync_steps.h"

class HeldSetter {
public:
    // Runs `set` in a thread of its own, which is held once it reaches `step`.
    HeldSetter(win::sync::SetStep step, std::function<void()> set);
    ~HeldSetter();  // lets it go and joins it
    HeldSetter(const HeldSetter&) = delete;
    HeldSetter& operator=(const HeldSetter&) = delete;

    // The setter reached its step (within 10 s).
    bool held();
    void letGo();

private:
    std::thread thread_;
};
