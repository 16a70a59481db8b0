/*
 * Tests the thread message queues of the win layer. It checks that posting needs a queue made by a
 * first message call, that peeks filter by range and keep post order, and that WM_QUIT comes last
 * and ends GetMessageW. It also checks that MsgWaitForMultipleObjects and the queue's descriptor
 * wake on new input, and that watched descriptors become callback messages. Most tests run in a
 * fresh thread, so each starts with no queue. QueueThread serves callbacks posted from the test
 * thread.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "win/sync.h"

namespace {

// The tests only compare this number, so any private message above WM_USER serves.
constexpr UINT kPing = WM_USER + 100;

// A thread with a queue that serves posted callbacks until WM_QUIT.
class QueueThread {
public:
    // Spins until the thread publishes its id, which happens only after its queue exists, so a
    // post to id() right after construction reaches a queue.
    QueueThread()
        : thread_([this] {
              MSG msg;
              // Without this, a post made before GetMessageW first runs would fail, as
              // PostingNeedsAQueue shows.
              PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
              id_ = GetCurrentThreadId();
              while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
              // GetMessageW returns 0 on WM_QUIT and leaves the quit's wParam in msg, which join()
              // hands back.
              quitCode_ = static_cast<int>(msg.wParam);
          }) {
        while (id_ == 0) std::this_thread::yield();
    }
    ~QueueThread() {
        if (thread_.joinable()) {
            // The loop ends only on WM_QUIT; after join() the thread is no longer joinable and
            // this is skipped.
            PostThreadMessageW(id_, WM_QUIT, 0, 0);
            thread_.join();
        }
    }
    DWORD id() const { return id_; }
    int join() {
        thread_.join();
        return quitCode_;
    }

private:
    // Atomic because the constructor reads it while the new thread writes it.
    std::atomic<DWORD> id_{0};
    // A plain int is enough: the thread writes it before ending and join() reads it only
    // afterwards.
    int quitCode_ = -1;
    std::thread thread_;
};

TEST(Messages, PostingNeedsAQueue) {
    std::atomic<DWORD> id{0};
    std::atomic<bool> done{false};
    // This thread never calls a message function, so it has no queue and posts to it fail.
    std::thread plain([&] {
        id = GetCurrentThreadId();
        while (!done) std::this_thread::yield();
    });
    while (id == 0) std::this_thread::yield();
    EXPECT_FALSE(PostThreadMessageW(id, kPing, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    done = true;
    plain.join();
    // An id that names no thread fails the same way.
    EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, kPing, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// Its GetMessageW creates its queue; the thread returns after one message and its queue goes with
// it.
DWORD serveOneMessage(LPVOID) {
    MSG msg;
    GetMessageW(&msg, nullptr, 0, 0);
    return static_cast<DWORD>(msg.message);
}

TEST(Messages, PostingToAnEndedThreadFails) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, serveOneMessage, nullptr, 0, &id);
    bool posted = false;
    // Posts fail until the thread's GetMessageW has made its queue: up to 5000 tries, 1 ms apart.
    for (int tries = 0; tries < 5000 && !posted; ++tries) {  // until its queue exists
        posted = PostThreadMessageW(id, kPing, 0, 0);
        if (!posted) Sleep(1);
    }
    ASSERT_TRUE(posted);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    // The thread has ended after its one message, so its id no longer takes posts.
    EXPECT_FALSE(PostThreadMessageW(id, kPing, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    CloseHandle(thread);
}

TEST(Messages, PeekFiltersAndKeepsOrder) {
    std::thread([] {
        MSG msg;
        // The first peek creates this thread's queue, which is empty.
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        const DWORD self = GetCurrentThreadId();
        ASSERT_TRUE(PostThreadMessageW(self, WM_APP + 1, 1, 10));
        ASSERT_TRUE(PostThreadMessageW(self, kPing, 2, 20));
        // The A form posts into the same queue.
        ASSERT_TRUE(PostThreadMessageA(self, WM_APP + 1, 3, 30));

        // The range kPing..kPing skips the earlier WM_APP + 1 and finds the second post;
        // PM_NOREMOVE leaves it for the next peek.
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, kPing, kPing, PM_NOREMOVE));
        EXPECT_EQ(msg.wParam, 2u);
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, kPing, kPing, PM_REMOVE));
        EXPECT_EQ(msg.lParam, 20);
        EXPECT_EQ(msg.hwnd, nullptr);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, kPing, kPing, PM_REMOVE));
        // With no range the rest come out in post order: wParam 1, then 3.
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.wParam, 1u);
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.wParam, 3u);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        // A non-null window filter naming no window makes the peek fail.
        EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(0x10), 0, 0, PM_REMOVE));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }).join();
}

TEST(Messages, QuitComesAfterPostedMessagesAndEndsGetMessage) {
    std::thread([] {
        MSG msg;
        // The quit is asked for before kPing is posted, yet kPing comes out first.
        PostQuitMessage(5);
        PostThreadMessageW(GetCurrentThreadId(), kPing, 0, 0);
        ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
        EXPECT_EQ(msg.message, kPing);
        ASSERT_EQ(GetMessageW(&msg, nullptr, kPing, kPing), FALSE);  // WM_QUIT passes any filter
        EXPECT_EQ(msg.message, WM_QUIT);
        EXPECT_EQ(msg.wParam, 5u);
        EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
    }).join();
}

TEST(Messages, GetMessageWaitsForAPostFromAnotherThread) {
    QueueThread worker;
    std::atomic<DWORD> ranOn{0};
    // The callback runs on the worker, so ranOn ends up holding the worker's id.
    ASSERT_TRUE(win::postThreadCallback(worker.id(), [&] { ranOn = GetCurrentThreadId(); }));
    // A posted WM_QUIT with wParam 9 ends the worker's loop, and join() returns 9.
    ASSERT_TRUE(PostThreadMessageW(worker.id(), WM_QUIT, 9, 0));
    EXPECT_EQ(worker.join(), 9);
    EXPECT_EQ(ranOn.load(), worker.id());
}

TEST(Messages, StrayCallbackMessagesAreIgnored) {
    // Its lParam names no callback posted by postThreadCallback; dispatching it must return 0.
    MSG stray{nullptr, win::WM_THREAD_CALLBACK, 0, 0x1234, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageW(&stray), 0);
    EXPECT_EQ(DispatchMessageW(nullptr), 0);
}

TEST(Messages, MsgWaitWakesForAPostedMessageAndForAnEvent) {
    std::thread([] {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        const DWORD self = GetCurrentThreadId();
        // With nothing posted and the event unset, a zero timeout times out.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);

        std::thread poster([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            PostThreadMessageW(self, kPing, 0, 0);
        });
        // WAIT_OBJECT_0 + nCount, here + 1, means queue input woke the wait rather than the event.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
        poster.join();

        // Input already looked at does not wake the wait again, unless asked for.
        MSG msg;
        // The filter WM_APP..WM_APP misses kPing, yet the peek still counts as having looked at
        // the queue.
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE) == FALSE);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
        // MWMO_INPUTAVAILABLE also reports input already seen, so the same kPing now wakes the
        // wait.
        EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
        // Empties the queue, so only the event can end the next wait.
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            SetEvent(event);
        });
        // The event is auto-reset, so this wait both reports it as index 0 and clears it.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
        setter.join();
        // With no handles and an empty queue, the wait can only time out.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);

        HANDLE bad = reinterpret_cast<HANDLE>(0x4444);
        // One handle that is not open makes the whole wait fail.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &bad, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        CloseHandle(event);
    }).join();
}

TEST(Messages, QueueDescriptorShowsNewInput) {
    std::thread([] {
        // Called from a fresh thread, this also creates the queue, which
        // UndispatchedCallbacksGoWithTheQueue relies on.
        int fd = win::messageQueueFd();
        ASSERT_GE(fd, 0);
        pollfd input{fd, POLLIN, 0};
        // Readable only while input waits: 0 before the post, 1 after it, 0 again once it is
        // removed.
        EXPECT_EQ(poll(&input, 1, 0), 0);
        PostThreadMessageW(GetCurrentThreadId(), kPing, 0, 0);
        EXPECT_EQ(poll(&input, 1, 0), 1);
        MSG msg;
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(poll(&input, 1, 0), 0);
    }).join();
}

TEST(Messages, UndispatchedCallbacksGoWithTheQueue) {
    HANDLE posted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> id{0};
    std::thread owner([&] {
        win::messageQueueFd();  // creates the queue
        id = GetCurrentThreadId();
        WaitForSingleObject(posted, 5000);
    });
    while (id == 0) std::this_thread::yield();
    // The queued callback holds the only other reference; the weak_ptr shows when that callback is
    // destroyed.
    auto alive = std::make_shared<int>(1);
    std::weak_ptr<int> watch = alive;
    EXPECT_TRUE(win::postThreadCallback(id, [keep = std::move(alive)] {}));
    // Posted but never dispatched, the callback still sits in the queue.
    EXPECT_FALSE(watch.expired());
    SetEvent(posted);
    owner.join();
    // The owner ended without dispatching, and its queued callback was destroyed with its queue.
    EXPECT_TRUE(watch.expired());
    CloseHandle(posted);
}

// A watched socket is input while readable, reports once per dispatch (to PeekMessageW after one that found
// nothing, so a loop of PeekMessageW calls ends between two reports), and is silent once unwatched.
TEST(Messages, WatchedDescriptorIsInputOncePerDispatchUntilUnwatched) {
    std::thread([] {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        int reads = 0;
        // Each run of the callback reads at most one byte, so the socket stays readable while
        // bytes remain.
        ASSERT_TRUE(win::watchQueueInput(fds[0], [&] {
            char byte;
            if (read(fds[0], &byte, 1) == 1) ++reads;
        }));
        MSG msg;
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        // Two bytes, so the socket is still readable after the first dispatch and reports a second
        // time.
        ASSERT_EQ(write(fds[1], "ab", 2), 2);
        // With no handles passed, the readable socket counts as queue input and wakes the wait as
        // WAIT_OBJECT_0.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
        for (int expected = 1; expected <= 2; ++expected) {
            if (expected > 1) {
                EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "a loop of peeks ends";
            }
            ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
            EXPECT_EQ(msg.message, win::WM_THREAD_CALLBACK);
            MSG again;
            EXPECT_FALSE(PeekMessageW(&again, nullptr, 0, 0, PM_REMOVE));  // not while its report waits
            DispatchMessageW(&msg);
            // Each dispatch runs the callback once, so reads counts 1, then 2.
            EXPECT_EQ(reads, expected);
        }
        // Both bytes read, the socket is no longer readable and nothing reports.
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

        ASSERT_EQ(write(fds[1], "c", 1), 1);
        // This report is collected and still undispatched when the socket is unwatched.
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        win::unwatchQueueInput(fds[0]);
        DispatchMessageW(&msg);  // collected before the unwatch: runs nothing
        EXPECT_EQ(reads, 2);
        // Once unwatched, the unread byte is no longer queue input.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);

        ASSERT_TRUE(win::watchQueueInput(fds[0], [&] {  // watched anew: the byte still unread reports
            char byte;
            if (read(fds[0], &byte, 1) == 1) ++reads;
        }));
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        DispatchMessageW(&msg);
        // The third read takes the byte left over from before the unwatch.
        EXPECT_EQ(reads, 3);
        win::unwatchQueueInput(fds[0]);
        close(fds[0]);
        close(fds[1]);
    }).join();
}

// While one watched socket's report waits for its dispatch, another one's input is still seen.
TEST(Messages, WatchedDescriptorsReportIndependently) {
    std::thread([] {
        int first[2], second[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
        std::vector<int> served;
        for (int fd : {first[0], second[0]})
            ASSERT_TRUE(win::watchQueueInput(fd, [fd, &served] {
                char byte;
                if (read(fd, &byte, 1) == 1) served.push_back(fd);
            }));
        ASSERT_EQ(write(first[1], "a", 1), 1);
        MSG firstReport, secondReport;
        ASSERT_TRUE(PeekMessageW(&firstReport, nullptr, 0, 0, PM_REMOVE));
        ASSERT_EQ(write(second[1], "b", 1), 1);
        // The second socket reports even though the first one's report is still undispatched.
        ASSERT_TRUE(PeekMessageW(&secondReport, nullptr, 0, 0, PM_REMOVE));
        DispatchMessageW(&secondReport);
        DispatchMessageW(&firstReport);
        // Callbacks run in dispatch order, not report order: second, then first.
        EXPECT_EQ(served, (std::vector<int>{second[0], first[0]}));
        ASSERT_EQ(write(first[1], "c", 1), 1);  // re-armed after its dispatch, seen once the thread has waited
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
        ASSERT_TRUE(PeekMessageW(&firstReport, nullptr, 0, 0, PM_REMOVE));
        DispatchMessageW(&firstReport);
        // The three bytes a, b and c were each read once.
        EXPECT_EQ(served.size(), 3u);
        for (int fd : {first[0], second[0]}) win::unwatchQueueInput(fd);
        for (int fd : {first[0], first[1], second[0], second[1]}) close(fd);
    }).join();
}

}  // namespace
