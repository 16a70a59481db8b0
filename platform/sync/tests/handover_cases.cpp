/*
 * Implements the handover cases declared in handover_cases.h for any StartAnyWait, and the waits
 * in this process that they use. ThreadWait and LongWait each make one wait call in a thread
 * started by testsupport::startThreads, which also fills the Sleepers that a case checks to see
 * the wait asleep before it sets anything. Each case makes its objects, starts its waits in a
 * fixed order and confirms each one is asleep before it goes on. It then sets or releases objects,
 * reads every wait's result and checks that no object was left signalled.
 */
#include "handover_cases.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/futex_sleepers.h"
#include "win/text.h"

namespace {

HANDLE createEvent(const std::string& name) {
    // An empty name gives an unnamed object. The UTF-16 temporary lives until the end of the full
    // expression, so its pointer holds for the whole call.
    return CreateEventW(nullptr, FALSE, FALSE, name.empty() ? nullptr : win::toUtf16(name).c_str());
}

HANDLE createSemaphore(const std::string& name) {
    // Count 0 and maximum 10, so releasing 1 signals the semaphore once.
    return CreateSemaphoreW(nullptr, 0, 10, name.empty() ? nullptr : win::toUtf16(name).c_str());
}

bool asleep(const AnyWait& wait, bool inPoll) {
    // AnyInPoll waits sleep in poll and the others on futexes; the check looks for the wait's
    // thread in that place.
    return testsupport::allAsleepIn(wait.sleeper(), inPoll ? "poll" : "futex");
}

void expectUnsignalled(const Waited& object, const char* what) {
    // A zero-timeout poll; on an auto-reset event or a semaphore, a success would also use up the
    // leftover signal.
    EXPECT_EQ(WaitForSingleObject(object.handle, 0), WAIT_TIMEOUT) << what << " was left signalled";
}

}  // namespace

void expectEachSetGoesToAWaitThatCanStillTakeIt(const StartAnyWait& start, Naming naming) {
    for (const bool named : {true, false}) {
        // NamedOnly starters skip the unnamed pass.
        if (!named && naming == Naming::NamedOnly) continue;
        for (const bool semaphore : {false, true})
            for (const bool throughMessages : {false, true}) {
                SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (semaphore ? ", B a semaphore" : ", B an event") +
                             (throughMessages ? ", W1 in poll" : ", W1 on futexes"));
                // A futex sleep on two objects needs canSleepOnSeveralFutexes; without it, only
                // the poll variant runs.
                if (!throughMessages && !canSleepOnSeveralFutexes()) continue;
                // Only the names are used from these; the handles are created in both.
                const Waited a{nullptr, named ? "A" : ""}, b{nullptr, named ? "B" : ""};
                const Waited both[] = {{createEvent(a.name), a.name},
                                       {semaphore ? createSemaphore(b.name) : createEvent(b.name), b.name}};
                // W1 waits for any of A and B and starts first, so it has slept longest on A.
                auto first = start({both[0], both[1]}, throughMessages ? WaitMode::AnyInPoll : WaitMode::Any);
                ASSERT_TRUE(asleep(*first, throughMessages));
                auto second = start({both[0]}, WaitMode::Any);
                ASSERT_TRUE(asleep(*second, false));
                // B is set first and only W1 can take it; A's later set can no longer go to the
                // satisfied W1, so it goes to W2.
                if (semaphore) ReleaseSemaphore(both[1].handle, 1, nullptr);
                else SetEvent(both[1].handle);
                SetEvent(both[0].handle);
                // WAIT_OBJECT_0 + 1 is index 1, which is B.
                EXPECT_EQ(first->result(), WAIT_OBJECT_0 + 1);
                EXPECT_EQ(second->result(), WAIT_OBJECT_0);
                expectUnsignalled(both[0], "A");
                expectUnsignalled(both[1], "B");
                for (const Waited& object : both) CloseHandle(object.handle);
            }
    }
}

void expectASetGoesToTheWaitAlreadyAsleep(const StartAnyWait& start, Naming naming) {
    for (const bool named : {true, false}) {
        if (!named && naming == Naming::NamedOnly) continue;
        SCOPED_TRACE(named ? "named" : "unnamed");
        const Waited event{createEvent(named ? "A" : ""), named ? "A" : ""};
        auto wait = start({event}, WaitMode::Any);
        ASSERT_TRUE(asleep(*wait, false));
        SetEvent(event.handle);
        // The set has already gone to the sleeping wait, so this poll finds nothing even if the
        // wait's thread hasn't run yet.
        EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
        EXPECT_EQ(wait->result(), WAIT_OBJECT_0);
        CloseHandle(event.handle);
    }
}

void expectAWaitNamingAnEventTwiceTakesOneSet(const StartAnyWait& start) {
    const Waited event{createEvent("Twice"), "Twice"};
    // A second handle to the same named event, so the wait lists one object twice.
    const Waited again{OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, u"Twice"), "Twice"};
    auto wait = start({event, again}, WaitMode::Any);
    ASSERT_TRUE(asleep(*wait, false));
    SetEvent(event.handle);
    SetEvent(event.handle);
    // One set goes to the wait and the other leaves the event signalled, because the two handles
    // are one object; the reset clears it.
    ResetEvent(event.handle);
    const DWORD result = wait->result();
    // Either index may be reported, since both handles name the event.
    EXPECT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) << result;
    expectUnsignalled(event, "the event");
    for (const Waited& object : {event, again}) CloseHandle(object.handle);
}

void expectAWaitForAllIsServedInItsTurn(const StartAnyWait& start, Naming naming) {
    enum class Kind { Event, Semaphore, Mutex };
    for (const bool named : {true, false}) {
        if (!named && naming == Naming::NamedOnly) continue;
        for (const Kind kind : {Kind::Event, Kind::Semaphore, Kind::Mutex}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (kind == Kind::Event       ? ", B an event"
                                                                    : kind == Kind::Semaphore ? ", B a semaphore"
                                                                                              : ", B a mutex"));
            const std::string a = named ? "A" : "", b = named ? "B" : "";
            const Waited both[] = {{createEvent(a), a},
                                   {kind == Kind::Event       ? createEvent(b)
                                    : kind == Kind::Semaphore ? createSemaphore(b)
                                                              : CreateMutexW(nullptr, TRUE, named ? u"B" : nullptr),
                                    b}};
            auto forAll = start({both[0], both[1]}, WaitMode::All);
            ASSERT_TRUE(asleep(*forAll, false));
            auto forA = start({both[0]}, WaitMode::Any);
            ASSERT_TRUE(asleep(*forA, false));
            // With B owned, W1 can't be served, so A's set goes to W2; once B is released, the
            // next set of A satisfies W1 with both.
            if (kind == Kind::Mutex) {
                SetEvent(both[0].handle);
                EXPECT_EQ(forA->result(), WAIT_OBJECT_0);
                ReleaseMutex(both[1].handle);
                SetEvent(both[0].handle);
                EXPECT_EQ(forAll->result(), WAIT_OBJECT_0);
            } else {
                // B goes to W1 at once; W1 then takes A's set over W2 because W1 slept on A first.
                if (kind == Kind::Semaphore) ReleaseSemaphore(both[1].handle, 1, nullptr);
                else SetEvent(both[1].handle);
                SetEvent(both[0].handle);
                EXPECT_EQ(forAll->result(), WAIT_OBJECT_0);
                // W2 must still be asleep after W1 took A.
                EXPECT_TRUE(asleep(*forA, false)) << "the wait for A alone was woken";
                SetEvent(both[0].handle);
                EXPECT_EQ(forA->result(), WAIT_OBJECT_0);
                expectUnsignalled(both[1], "B");
            }
            // Every set of A was taken, so A ends unsignalled.
            expectUnsignalled(both[0], "A");
            for (const Waited& object : both) CloseHandle(object.handle);
        }
    }
}

namespace {

// Makes one wait for `handles` in a started thread, with a 10000 ms limit, and stores the return
// in result_; sleepers_ identifies that thread for the asleep checks.
class ThreadWait : public AnyWait {
public:
    ThreadWait(std::vector<HANDLE> handles, WaitMode mode) {
        threads_ = testsupport::startThreads(
            1,
            [this, handles, mode] {
                const auto count = static_cast<DWORD>(handles.size());
                // AnyInPoll uses MsgWaitForMultipleObjects for any object with QS_ALLINPUT; the
                // other modes use WaitForMultipleObjects, which waits for all only in All mode.
                result_ = mode == WaitMode::AnyInPoll
                              ? MsgWaitForMultipleObjects(count, handles.data(), FALSE, 10000, QS_ALLINPUT)
                              : WaitForMultipleObjects(count, handles.data(), mode == WaitMode::All, 10000);
            },
            sleepers_);
    }
    ~ThreadWait() override {
        // Joins when result() was never called, so the thread never outlives the result_ it
        // writes.
        if (threads_[0].joinable()) threads_[0].join();
    }
    Sleepers sleeper() const override { return sleepers_; }
    DWORD result() override {
        threads_[0].join();  // the wait's own limit bounds it
        return result_;
    }

private:
    Sleepers sleepers_;
    std::vector<std::thread> threads_;
    // Atomic because the wait thread writes it; it holds WAIT_FAILED until the wait returns.
    std::atomic<DWORD> result_{WAIT_FAILED};
};

}  // namespace

LongWait::LongWait(const std::vector<Waited>& objects, DWORD milliseconds) {
    std::vector<HANDLE> handles;
    for (const Waited& object : objects) handles.push_back(object.handle);
    threads_ = testsupport::startThreads(
        1,
        [this, handles, milliseconds] {
            result_ = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, milliseconds);
            // ended_ is stored after result_, and result_ is read only after ended_ is seen true,
            // so the reader sees the stored value.
            ended_ = true;
        },
        sleepers_);
}

// Waits for the thread, which may take up to the wait's own limit (60 s by default).
LongWait::~LongWait() { threads_[0].join(); }

std::optional<DWORD> LongWait::resultWithin(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls every 10 ms until the wait ends or `seconds` pass.
    while (!ended_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // None means the wait is still going; the destructor joins it later.
    if (!ended_) return std::nullopt;
    return result_;
}

std::unique_ptr<AnyWait> startWaitInThread(const std::vector<Waited>& objects, WaitMode mode) {
    std::vector<HANDLE> handles;
    for (const Waited& object : objects) handles.push_back(object.handle);
    // Only the handles are passed on; ThreadWait's thread needs no names.
    return std::make_unique<ThreadWait>(std::move(handles), mode);
}
