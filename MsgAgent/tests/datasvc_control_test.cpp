// Starting and stopping DataSvc against a scripted service.
#include <gtest/gtest.h>

#include <deque>

#include "datasvc_control.h"
#include "win/services.h"

namespace msgagent {
namespace {

// Answers queries from a script of states; the last state repeats.
class ScriptedService : public ServiceControl {
public:
    std::deque<DWORD> states;
    DWORD requestError = 0;  // a refused request fails with this
    int requests = 0;

    bool Query(DWORD* state) override {
        if (states.size() > 1) {
            *state = states.front();
            states.pop_front();
        } else {
            *state = states.front();
        }
        return true;
    }
    bool Start(DWORD* error) override { return Request(error); }
    bool Stop(DWORD* error) override { return Request(error); }

private:
    bool Request(DWORD* error) {
        ++requests;
        *error = requestError;
        return requestError == 0;
    }
};

std::deque<DWORD> Repeat(DWORD state, int times) { return std::deque<DWORD>(times, state); }

TEST(ControlDataSvcTest, StartAndStopCases) {
    constexpr DWORD S = SERVICE_STOPPED, SP = SERVICE_START_PENDING, TP = SERVICE_STOP_PENDING,
                    R = SERVICE_RUNNING;
    struct Case {
        const char* what;
        DataSvcAction action;
        int seconds;
        std::deque<DWORD> states;
        DWORD requestError;
        int result;
        int requests;
    } cases[] = {
        {"already running", DataSvcAction::Start, 60, {R}, 0, 1, 0},
        {"start pending, then running", DataSvcAction::Start, 60, {SP, SP, SP, R}, 0, 1, 0},
        {"stopped, started", DataSvcAction::Start, 60, {S, S, SP, R}, 0, 1, 1},
        {"stop pending first", DataSvcAction::Start, 60, {TP, TP, S, SP, R}, 0, 1, 1},
        {"lost the race to another starter", DataSvcAction::Start, 60, {S, R}, ERROR_SERVICE_ALREADY_RUNNING, 1, 1},
        {"refused", DataSvcAction::Start, 60, {S}, ERROR_SERVICE_DISABLED, 0, 1},
        {"never running", DataSvcAction::Start, 60, {S, SP}, 0, 0, 1},
        {"failed while starting", DataSvcAction::Start, 60, {S, SP, SP, S}, 0, 0, 1},
        {"stopped", DataSvcAction::Stop, 60, {S}, 0, 1, 0},
        {"running, stopped", DataSvcAction::Stop, 60, {R, TP, S}, 0, 1, 1},
        {"start pending is waited out before the stop", DataSvcAction::Stop, 60, {SP, SP, R, TP, S}, 0, 1, 1},
        {"lost the race to another stopper", DataSvcAction::Stop, 60, {R, S}, ERROR_SERVICE_NOT_ACTIVE, 1, 1},
    };
    for (Case& c : cases) {
        ScriptedService service;
        service.states = c.states;
        service.requestError = c.requestError;
        int sleeps = 0;
        EXPECT_EQ(ControlDataSvc(service, c.action, c.seconds, [&](DWORD) { ++sleeps; }), c.result) << c.what;
        EXPECT_EQ(service.requests, c.requests) << c.what;
        EXPECT_LE(sleeps, c.seconds * 4) << c.what;
    }
}

TEST(ControlDataSvcTest, ASlowStartWithinTheBoundStillSucceeds) {
    // DataSvc's own start may stay pending for about 90 s.
    ScriptedService service;
    service.states = Repeat(SERVICE_START_PENDING, 75 * 4);
    service.states.push_back(SERVICE_RUNNING);
    DWORD slept = 0;
    EXPECT_EQ(ControlDataSvc(service, DataSvcAction::Start, 120, [&](DWORD ms) { slept += ms; }), 1);
    EXPECT_EQ(slept, 75u * 1000u);
}

}  // namespace
}  // namespace msgagent
