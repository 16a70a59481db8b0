// A second process for the cross-process tests. One command per run:
//   set-event NAME                 open the event and set it (the exit code is the error, 0 on success)
//   set-event-times NAME N         open the event and set it N times
//   set-event-when NAME TRIGGER    open the event and the manual-reset event TRIGGER, print "ready", and set the
//                                  event once TRIGGER is set (within 10 s)
//   wait-event NAME MS             open the event and wait: 0 signalled, 1 timed out, else the error
//   wait-event-rounds NAME N SEM [QUIET]
//                                  wait for the events NAME.0 to NAME.N-1 in turn (10 s each), releasing the
//                                  semaphore SEM after each: 0 when every wait was released, 1 on a time-out;
//                                  with QUIET, each wait is for the event QUIET or the round's event, and
//                                  only the round's event may end it
//   take-event NAME SEM STOP alone|several
//                                  take the auto-reset event NAME (waiting for it alone, or for it and the
//                                  manual-reset event STOP) again and again, releasing the semaphore SEM after
//                                  each, until STOP is set: 0 then, 1 after 10 s without either
//   party STEP stop|kill|hold set NAME [COUNT]
//                                  open the event or semaphore NAME and set it, or release it COUNT times at once
//                                  (1 unless given); at STEP of the hand-off (step_parties.h; "none": never) print
//                                  "paused", then
//                                  stop itself (SIGSTOP), die, or (hold) wait for SIGCONT, so that the test stops or
//                                  kills it (the first process of a PID namespace ignores its own signals)
//   party STEP stop|kill|hold release-mutex NAME TRIGGER
//                                  open the mutex and take it (within 60 s), print "owned", and once the manual-reset
//                                  event TRIGGER is set (within 60 s) release it, held at STEP the same way
//   party STEP stop|kill|hold wait MS single|any|all futex|poll NAME...
//                                  open the events, semaphores or mutexes and wait as a party of the step table
//                                  (waitAsParty), held at STEP the same way: the index taken (0 for all), 128 + the
//                                  index of an abandoned mutex, 100 on a time-out, else the error
//   party STEP stop|kill|hold wait-beside MS single|any|all futex|poll NAME...
//                                  the same, and once the wait sleeps, a second thread of the peer waits MS for the last
//                                  object alone, on futexes
//   set-event-without-descriptors NAME
//                                  open the event, use up every descriptor the process may have, then set it
//   wait-any MS plain|messages|all NAME...
//                                  open the events, semaphores or mutexes and wait for any of them (through
//                                  MsgWaitForMultipleObjects with "messages"), or for all: the index taken (0 for
//                                  all), 128 + the index of an abandoned mutex, 100 on a time-out
//   wait-many MS THREADS NAME...   THREADS threads each wait for one of the events or semaphores, in turn; print
//                                  "ready" once they run: 0 when every wait was satisfied, 1 otherwise
//   wait-in-thread NAME QUIT       a second thread waits for the event NAME; print "ready", then once the
//                                  manual-reset event QUIT is set, exit while it still waits
//   hold-event NAME                create a manual-reset event, print "ready", sleep until killed
//   hold-mutex NAME                create a mutex owned, print "ready", sleep until killed
//   take-mutex NAME                open the mutex, take it, print "taken", sleep until killed
//   release-mutex-and-live NAME TRIGGER
//                                  open the mutex and take it, print "owned", release it once the manual-reset event
//                                  TRIGGER is set (within 10 s), print "released", sleep until killed
//   own-then-exec NAME TRIGGER main|thread
//                                  open the mutex and take it in the main thread or a second one, print "ready", and
//                                  once the manual-reset event TRIGGER is set (within 10 s) replace the program by
//                                  /bin/sleep from the main thread
//   exit-owning-mutex NAME         create or open a mutex, take it, print "ready", exit without releasing it
//   die-taking-mutex NAME          open the mutex, count it taken and die before recording itself as owner
//   signal-beside-relay NAME       a thread whose signals are not blocked waits a moment in poll for the mutex NAME,
//                                  which another process owns, so that the process's relay starts; then, every
//                                  thread blocking SIGUSR1, a polling wait for the mutex sleeps in another thread while
//                                  the main thread sends the process SIGUSR1 and waits for it in sigtimedwait: 0 when
//                                  it came there, 1 when a thread took it (its handler ran) or it did not come in 5 s
//   write-mapping NAME TEXT        open the section and write TEXT at its start
//   release-semaphore NAME N       open the semaphore and release it N times by one
//   stress SEM STOP TAKERS RELEASERS
//                                  TAKERS threads take the semaphore SEM in waits of 0 to 2 ms that sleep in poll
//                                  (for it and a thread's handle, or through MsgWaitForMultipleObjects), RELEASERS
//                                  threads release it by one, until the manual-reset event STOP is set; then print
//                                  "taken T released R": 0 then, 1 after 30 s without STOP
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "named_store.h"
#include "step_parties.h"
#include "sync_steps.h"
#include "take_event.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

int fail() { return static_cast<int>(GetLastError() ? GetLastError() : 1); }

// The events, semaphores or mutexes of those names: false when one cannot be opened.
bool openWaitables(std::span<char* const> names, std::vector<HANDLE>& handles) {
    for (const char* name : names) {
        const std::u16string wide = win::toUtf16(name);
        HANDLE handle = OpenEventW(SYNCHRONIZE, FALSE, wide.c_str());
        if (!handle) handle = OpenSemaphoreW(SYNCHRONIZE, FALSE, wide.c_str());
        if (!handle) handle = OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str());
        if (!handle) return false;
        handles.push_back(handle);
    }
    return true;
}

enum class Hold { Stop, Kill, UntilContinued };
std::optional<win::sync::Step> heldStep;
Hold hold = Hold::Stop;

// Holds the party, the main thread, once at its step.
void holdAtStep(win::sync::Step step) {
    static std::atomic<bool> held{false};
    if (step != heldStep || gettid() != getpid() || held.exchange(true)) return;
    sigset_t continued;
    sigemptyset(&continued);
    sigaddset(&continued, SIGCONT);
    if (hold == Hold::UntilContinued) pthread_sigmask(SIG_BLOCK, &continued, nullptr);
    std::puts("paused");
    std::fflush(stdout);
    if (hold == Hold::UntilContinued) {
        while (sigwaitinfo(&continued, nullptr) < 0) {
        }
        return;
    }
    raise(hold == Hold::Kill ? SIGKILL : SIGSTOP);
}

// The exit code of a wait's result: the index taken, WAIT_ABANDONED_0 (128) + the index of an abandoned mutex, 100 on a
// time-out.
int exitCodeOf(DWORD result, size_t count) {
    if (result == WAIT_TIMEOUT) return 100;
    if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) return static_cast<int>(result);
    return result < WAIT_OBJECT_0 + count ? static_cast<int>(result - WAIT_OBJECT_0) : fail();
}

// Takers and releasers of `semaphore` until `stop` is set (30 s at most); prints what they took and released. The
// releasers pause a little after each release, so that most releases meet a sleeping wait.
bool stressUntilStopped(HANDLE semaphore, HANDLE stop, int takers, int releasers) {
    std::atomic<long> taken{0}, released{0};
    HANDLE stopWatcher = CreateThread(
        nullptr, 0, [](void* stop) -> DWORD { return WaitForSingleObject(stop, 30000); }, stop, 0, nullptr);
    if (!stopWatcher) return false;
    std::vector<std::thread> threads;
    for (int t = 0; t < takers; ++t)
        threads.emplace_back([&, t] {
            std::minstd_rand random(static_cast<unsigned>(t + 1));
            HANDLE handles[] = {semaphore, stopWatcher};
            while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
                const auto limit = static_cast<DWORD>(random() % 3);
                const DWORD result = t % 2 == 0 ? WaitForMultipleObjects(2, handles, FALSE, limit)
                                                : MsgWaitForMultipleObjects(1, handles, FALSE, limit, QS_ALLINPUT);
                if (result == WAIT_OBJECT_0) ++taken;
            }
        });
    for (int r = 0; r < releasers; ++r)
        threads.emplace_back([&, r] {
            std::minstd_rand random(static_cast<unsigned>(takers + r + 1));
            while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
                if (ReleaseSemaphore(semaphore, 1, nullptr)) ++released;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));  // so that takers sleep
            }
        });
    for (auto& thread : threads) thread.join();
    std::printf("taken %ld released %ld\n", taken.load(), released.load());
    std::fflush(stdout);
    return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
}

// A second thread of the process waits for `object` alone once the main thread's wait sleeps.
void startSiblingWait(HANDLE object, DWORD milliseconds) {
    const pid_t main = getpid();
    std::thread([object, milliseconds, main] {
        const std::string wchan = "/proc/" + std::to_string(main) + "/task/" + std::to_string(main) + "/wchan";
        for (int looks = 0; looks < 10000; ++looks) {
            std::ifstream sleeping(wchan);
            std::string function;
            if (sleeping >> function && (function.find("futex") != std::string::npos ||
                                         function.find("poll") != std::string::npos))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        waitAsParty(Shape::Single, SleepIn::Futex, {&object, 1}, milliseconds);
    }).detach();
}

std::atomic<bool> signalHandled{false};

// A process-directed signal that every application thread blocks is left for the one that waits for it, whatever
// threads the platform runs.
bool signalBesideRelay(const std::u16string& name) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (!mutex) return false;
    const auto pollFor = [mutex](DWORD milliseconds) {
        return MsgWaitForMultipleObjects(1, &mutex, FALSE, milliseconds, QS_ALLINPUT);
    };
    std::thread(pollFor, 200).join();  // starts the relay with every signal open to it, but for its own mask
    struct sigaction handler {};
    handler.sa_handler = [](int) { signalHandled = true; };
    sigaction(SIGUSR1, &handler, nullptr);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    std::thread sleeping(pollFor, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), SIGUSR1);
    const timespec limit{5, 0};
    const bool came = sigtimedwait(&usr1, nullptr, &limit) == SIGUSR1;
    sleeping.join();
    return came && !signalHandled;
}

[[noreturn]] void readyAndSleep(const char* ready = "ready") {
    std::puts(ready);
    std::fflush(stdout);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    const std::string command = argv[1];
    const std::u16string name = win::toUtf16(argv[2]);
    if (command == "set-event" || command == "set-event-times") {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (!event) return fail();
        int times = argc > 3 ? std::atoi(argv[3]) : 1;
        for (int i = 0; i < times; ++i)
            if (!SetEvent(event)) return fail();
        return 0;
    }
    if (command == "set-event-when" && argc > 3) {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        HANDLE trigger = OpenEventW(SYNCHRONIZE, FALSE, win::toUtf16(argv[3]).c_str());
        if (!event || !trigger) return fail();
        std::puts("ready");
        std::fflush(stdout);
        if (WaitForSingleObject(trigger, 10000) != WAIT_OBJECT_0) return 1;
        return SetEvent(event) ? 0 : fail();
    }
    if (command == "wait-event" && argc > 3) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        if (!event) return fail();
        DWORD result = WaitForSingleObject(event, static_cast<DWORD>(std::atoi(argv[3])));
        return result == WAIT_OBJECT_0 ? 0 : result == WAIT_TIMEOUT ? 1 : fail();
    }
    if (command == "wait-event-rounds" && argc > 4) {
        HANDLE released = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, win::toUtf16(argv[4]).c_str());
        HANDLE quiet = argc > 5 ? OpenEventW(SYNCHRONIZE, FALSE, win::toUtf16(argv[5]).c_str()) : nullptr;
        if (!released || (argc > 5 && !quiet)) return fail();
        for (int round = 0; round < std::atoi(argv[3]); ++round) {
            HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, (name + u"." + win::toUtf16(std::to_string(round))).c_str());
            if (!event) return fail();
            HANDLE handles[] = {quiet, event};
            const DWORD result =
                quiet ? WaitForMultipleObjects(2, handles, FALSE, 10000) : WaitForSingleObject(event, 10000);
            if (result != (quiet ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0)) return 1;
            CloseHandle(event);
            if (!ReleaseSemaphore(released, 1, nullptr)) return fail();
        }
        return 0;
    }
    if (command == "take-event" && argc > 5) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        HANDLE released = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, win::toUtf16(argv[3]).c_str());
        HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, win::toUtf16(argv[4]).c_str());
        if (!event || !released || !stop) return fail();
        const bool several = std::strcmp(argv[5], "several") == 0;
        while (takeEventUnlessStopped(event, stop, several))
            if (!ReleaseSemaphore(released, 1, nullptr)) return fail();
        return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0 ? 0 : 1;
    }
    if (command == "party" && argc > 4) {
        heldStep = stepNamed(argv[2]);
        if (!heldStep && std::strcmp(argv[2], "none") != 0) return 100;
        const std::string action = argv[3];
        hold = action == "kill" ? Hold::Kill : action == "hold" ? Hold::UntilContinued : Hold::Stop;
        const std::string role = argv[4];
        if (role == "set" && argc > 5) {
            std::vector<HANDLE> handles;
            if (!openWaitables({argv + 5, argv + 6}, handles)) return fail();
            win::sync::setStepHook(holdAtStep);
            return setAsParty(handles[0], argc > 6 ? std::atoi(argv[6]) : 1) ? 0 : fail();
        }
        if (role == "release-mutex" && argc > 6) {
            HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, win::toUtf16(argv[5]).c_str());
            HANDLE trigger = OpenEventW(SYNCHRONIZE, FALSE, win::toUtf16(argv[6]).c_str());
            if (!mutex || !trigger || WaitForSingleObject(mutex, 60000) != WAIT_OBJECT_0) return fail();
            std::puts("owned");
            std::fflush(stdout);
            if (WaitForSingleObject(trigger, 60000) != WAIT_OBJECT_0) return 1;
            win::sync::setStepHook(holdAtStep);
            return ReleaseMutex(mutex) ? 0 : fail();
        }
        if ((role == "wait" || role == "wait-beside") && argc > 8) {
            std::vector<HANDLE> handles;
            if (!openWaitables({argv + 8, argv + argc}, handles)) return fail();
            if (role == "wait-beside") startSiblingWait(handles.back(), static_cast<DWORD>(std::atoi(argv[5])));
            const std::string shape = argv[6];
            win::sync::setStepHook(holdAtStep);
            const DWORD result = waitAsParty(shape == "all" ? Shape::All : shape == "any" ? Shape::Any : Shape::Single,
                                             std::strcmp(argv[7], "poll") == 0 ? SleepIn::Poll : SleepIn::Futex, handles,
                                             static_cast<DWORD>(std::atoi(argv[5])));
            return exitCodeOf(result, handles.size());
        }
        return 100;
    }
    if (command == "set-event-without-descriptors") {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (!event) return fail();
        std::vector<int> used;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) used.push_back(fd);
#if defined(__SANITIZE_ADDRESS__)
        for (int i = 0; i < 2 && !used.empty(); ++i, used.pop_back()) close(used.back());  // the runtime probes memory
#endif
        const bool set = SetEvent(event);
        for (int fd : used) close(fd);  // the exit needs a few
        return set ? 0 : fail();
    }
    if (command == "wait-any" && argc > 4) {
        std::vector<HANDLE> handles;
        if (!openWaitables({argv + 4, argv + argc}, handles)) return fail();
        const auto count = static_cast<DWORD>(handles.size());
        const auto limit = static_cast<DWORD>(std::atoi(argv[2]));
        const std::string mode = argv[3];
        const DWORD result = mode == "messages" ? MsgWaitForMultipleObjects(count, handles.data(), FALSE, limit,
                                                                            QS_ALLINPUT)
                                                : WaitForMultipleObjects(count, handles.data(), mode == "all", limit);
        return exitCodeOf(result, count);
    }
    if (command == "wait-many" && argc > 4) {
        std::vector<HANDLE> handles;
        if (!openWaitables({argv + 4, argv + argc}, handles)) return fail();
        const auto limit = static_cast<DWORD>(std::atoi(argv[2]));
        std::atomic<int> satisfied{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < std::atoi(argv[3]); ++t)
            threads.emplace_back([&, handle = handles[static_cast<size_t>(t) % handles.size()]] {
                if (WaitForSingleObject(handle, limit) == WAIT_OBJECT_0) ++satisfied;
            });
        std::puts("ready");
        std::fflush(stdout);
        for (auto& thread : threads) thread.join();
        return satisfied == std::atoi(argv[3]) ? 0 : 1;
    }
    if (command == "wait-in-thread" && argc > 3) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, win::toUtf16(argv[3]).c_str());
        if (!event || !quit) return fail();
        std::thread([event] { WaitForSingleObject(event, INFINITE); }).detach();
        std::puts("ready");
        std::fflush(stdout);
        WaitForSingleObject(quit, INFINITE);
        std::exit(0);
    }
    if (command == "hold-event") {
        if (!CreateEventW(nullptr, TRUE, FALSE, name.c_str())) return fail();
        readyAndSleep();
    }
    if (command == "hold-mutex") {
        if (!CreateMutexW(nullptr, TRUE, name.c_str())) return fail();
        readyAndSleep();
    }
    if (command == "take-mutex") {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (!mutex || WaitForSingleObject(mutex, 10000) > WAIT_ABANDONED_0) return fail();
        std::puts("taken");
        std::fflush(stdout);
        for (;;) pause();
    }
    if (command == "release-mutex-and-live" && argc > 3) {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        HANDLE trigger = OpenEventW(SYNCHRONIZE, FALSE, win::toUtf16(argv[3]).c_str());
        if (!mutex || !trigger || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return fail();
        std::puts("owned");
        std::fflush(stdout);
        if (WaitForSingleObject(trigger, 10000) != WAIT_OBJECT_0 || !ReleaseMutex(mutex)) return fail();
        readyAndSleep("released");
    }
    if (command == "own-then-exec" && argc > 4) {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        HANDLE trigger = OpenEventW(SYNCHRONIZE, FALSE, win::toUtf16(argv[3]).c_str());
        if (!mutex || !trigger) return fail();
        const auto take = [mutex] { return WaitForSingleObject(mutex, 10000) == WAIT_OBJECT_0; };
        if (std::strcmp(argv[4], "thread") == 0) {
            std::atomic<int> taken{-1};
            std::thread([&] {
                taken = take() ? 1 : 0;
                for (;;) pause();
            }).detach();
            while (taken < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (taken == 0) return fail();
        } else if (!take()) {
            return fail();
        }
        std::puts("ready");
        std::fflush(stdout);
        if (WaitForSingleObject(trigger, 10000) != WAIT_OBJECT_0) return 1;
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        return fail();
    }
    if (command == "exit-owning-mutex") {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return fail();
        std::puts("ready");
        std::fflush(stdout);
        return 0;
    }
    if (command == "die-taking-mutex") {
        std::u16string canonical;
        bool existed = false;
        auto cell = win::sync::canonicalName(name.c_str(), canonical)
                        ? win::sync::openNamed(canonical, win::sync::ObjectType::Mutex, nullptr, existed)
                        : nullptr;
        if (!cell) return fail();
        pthread_mutex_lock(&cell->record().lock);
        cell->record().count = 1;
        raise(SIGKILL);
    }
    if (command == "signal-beside-relay") return signalBesideRelay(name) ? 0 : 1;
    if (command == "write-mapping" && argc > 3) {
        HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
        if (!mapping) return fail();
        auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (!view) return fail();
        std::strcpy(view, argv[3]);
        return UnmapViewOfFile(view) ? 0 : fail();
    }
    if (command == "stress" && argc > 5) {
        HANDLE semaphore = OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, name.c_str());
        HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, win::toUtf16(argv[3]).c_str());
        if (!semaphore || !stop) return fail();
        return stressUntilStopped(semaphore, stop, std::atoi(argv[4]), std::atoi(argv[5])) ? 0 : 1;
    }
    if (command == "release-semaphore" && argc > 3) {
        HANDLE semaphore = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, name.c_str());
        if (!semaphore) return fail();
        for (int i = 0; i < std::atoi(argv[3]); ++i)
            if (!ReleaseSemaphore(semaphore, 1, nullptr)) return fail();
        return 0;
    }
    return 100;
}
