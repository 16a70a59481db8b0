/*
 * Runs the parties of a step case and reads their results. A thread party's result is ready once
 * its thread ends. A peer party is stopped or killed by signals after it prints "paused", and its
 * exit code is turned back into a wait result. A watch wait is started before each case and ended
 * after it, and the slots in use are counted once it is gone.
 */
#include "step_fixture.h"

#include <signal.h>

#include <thread>

#include "testsupport/futex_sleepers.h"
#include "wait_slots.h"
#include "win/files.h"

// A code of 100 means a time-out, and codes in the abandoned range pass through unchanged. A code
// from 0 up to MAXIMUM_WAIT_OBJECTS - 1 becomes WAIT_OBJECT_0 plus that index, so 2 gives
// WAIT_OBJECT_0 + 2. Any other code, negative ones included, gives WAIT_FAILED.
DWORD resultOfExitCode(int code) {
    if (code == 100) return WAIT_TIMEOUT;
    const auto result = static_cast<DWORD>(code);
    if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + MAXIMUM_WAIT_OBJECTS) return result;
    return code >= 0 && code < static_cast<int>(MAXIMUM_WAIT_OBJECTS) ? WAIT_OBJECT_0 + code : WAIT_FAILED;
}

std::optional<DWORD> ThreadParty::result(int seconds) {
    if (!thread_.endedWithin(seconds)) return std::nullopt;
    return result_.load();
}

bool PeerParty::reachedItsStep() {
    // The signal is sent only after the "paused" line: SIGKILL for Kill, and SIGSTOP for Stop and
    // for KillAfterReuse.
    if (!peer_.waitFor("paused")) return false;
    ::kill(peer_.pid(), action_ == Action::Kill ? SIGKILL : SIGSTOP);
    return true;
}

void PeerParty::goOn() {
    // Waiting for the stop first means the SIGCONT cannot arrive before the stop has taken hold.
    waitUntilStopped();
    ::kill(peer_.pid(), SIGCONT);
}

std::optional<DWORD> PeerParty::result(int seconds) {
    // exitCode takes milliseconds, and a negative code means there is no result.
    const int code = peer_.exitCode(seconds * 1000);
    if (code < 0) return std::nullopt;
    return resultOfExitCode(code);
}

void PeerParty::stop() {
    ::kill(peer_.pid(), SIGSTOP);
    waitUntilStopped();
}

void PeerParty::waitUntilStopped() {
    // Polls every 5 ms and gives up after 10 s without failing, so the caller goes on either way.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!peer_.isStopped() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void PeerParty::resume() { ::kill(peer_.pid(), SIGCONT); }

ProcessWatch::ProcessWatch()
    : quiet_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      wait_(std::nullopt, [quiet = quiet_] { return WaitForSingleObject(quiet, INFINITE); }) {
    // The watch must be asleep before any wait of the case starts, so that none of those waits
    // becomes the watch.
    EXPECT_TRUE(testsupport::allAsleepOnFutex(wait_.threads())) << "the watch never slept";
}

ProcessWatch::~ProcessWatch() {
    // Setting the auto-reset event ends the watch's only wait, and the handle is closed only after
    // that wait has ended.
    SetEvent(quiet_);
    EXPECT_EQ(wait_.result(kSlackSeconds), WAIT_OBJECT_0) << "the watch did not end";
    CloseHandle(quiet_);
}

uint32_t StepFixture::slotsInUse() {
    // The event stays open while both tables are counted.
    HANDLE anchor = CreateEventW(nullptr, TRUE, FALSE, u"Step.Anchor");  // holds the machine's table
    const uint32_t inUse = win::sync::processWaitTable()->slotsInUse() +
                           win::sync::machineWaitTable(win::machineRoot() / "objects")->slotsInUse();
    CloseHandle(anchor);
    return inUse;
}
