/*
 * Runs the two parties the same way in a test thread or in a peer. waitAsParty waits and gives
 * back any mutex it took, and setAsParty makes one set. The step table maps each step to its name
 * on the peer's command line, and maps names back to steps.
 */
#include "step_parties.h"

#include <array>
#include <utility>

namespace {

using win::sync::Step;

constexpr std::array<std::pair<Step, std::string_view>, 18> kStepNames{{
    {Step::TakerChose, "taker-chose"},
    {Step::TakerMarkedDead, "taker-marked-dead"},
    {Step::TakerLocked, "taker-locked"},
    {Step::TakerWaiting, "taker-waiting"},
    {Step::WaiterSleeping, "waiter-sleeping"},
    {Step::WaiterWoken, "waiter-woken"},
    {Step::WaiterEnded, "waiter-ended"},
    {Step::HeirLocked, "heir-locked"},
    {Step::WaiterFreed, "waiter-freed"},
    {Step::WatchHandingOn, "watch-handing-on"},
    {Step::SetterDispatching, "setter-dispatching"},
    {Step::SetterSetAside, "setter-set-aside"},
    {Step::SetterDequeued, "setter-dequeued"},
    {Step::SetterClaimed, "setter-claimed"},
    {Step::SetterChecked, "setter-checked"},
    {Step::SetterTook, "setter-took"},
    {Step::SetterUnlocked, "setter-unlocked"},
    {Step::SetterWoken, "setter-woken"},
}};

}  // namespace

DWORD waitAsParty(Shape shape, SleepIn sleep, std::span<const HANDLE> handles, DWORD milliseconds) {
    // A Single wait passes a count of 1, so only handles[0] is used, however long the span is.
    const auto count = static_cast<DWORD>(shape == Shape::Single ? 1 : handles.size());
    const bool all = shape == Shape::All;
    const DWORD result = sleep == SleepIn::Poll
                             ? MsgWaitForMultipleObjects(count, handles.data(), all, milliseconds, QS_ALLINPUT)
                             : WaitForMultipleObjects(count, handles.data(), all, milliseconds);
    // WAIT_TIMEOUT gives 0x102 - 0x80 = 130, and WAIT_FAILED gives a larger index, so both are at
    // least count and return unchanged, as does a poll's input result of count.
    const DWORD taken = result >= WAIT_ABANDONED_0 ? result - WAIT_ABANDONED_0 : result - WAIT_OBJECT_0;
    if (taken >= count) return result;
    // A wait for all tries every handle, and any other wait tries only the one it took. Only an
    // ERROR_NOT_OWNER failure turns the result into WAIT_FAILED.
    for (DWORD i = all ? 0 : taken; i < (all ? count : taken + 1); ++i)
        if (!ReleaseMutex(handles[i]) && GetLastError() == ERROR_NOT_OWNER) return WAIT_FAILED;
    return result;
}

// ReleaseSemaphore is tried only when SetEvent fails, and count is used only for a semaphore.
bool setAsParty(HANDLE object, LONG count) { return SetEvent(object) || ReleaseSemaphore(object, count, nullptr); }

std::string_view stepName(Step step) {
    for (const auto& [named, name] : kStepNames)
        if (named == step) return name;
    // A step not in the table gives an empty name.
    return {};
}

std::optional<Step> stepNamed(std::string_view name) {
    for (const auto& [step, named] : kStepNames)
        if (named == name) return step;
    // A name not in the table gives no step.
    return std::nullopt;
}
