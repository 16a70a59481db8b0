/*
 * Thread message queues and the Win32 message calls built on them. A MessageQueue holds posted
 * messages and a quit flag; new input sets newInput_ and writes an eventfd that sits in the epoll
 * set exposed as waitFd, and take drains it. Watched descriptors are one-shot epoll entries; when
 * collected they become WM_THREAD_CALLBACK messages whose lParam is a boxed callback registered in
 * PendingCallbacks and run by DispatchMessageW. A registry maps thread ids to queues for posting
 * from other threads; each thread's ThreadQueue registers on first use and unregisters in
 * endThreadQueue.
 */
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "message_queue.h"
#include "wait_core.h"

namespace win::sync {
namespace {

bool passes(const MSG& message, UINT filterMin, UINT filterMax) {
    // A filter of 0 and 0 passes everything and WM_QUIT passes every filter; with 0x100 to 0x108,
    // 0x105 passes and 0x200 does not.
    if (message.message == WM_QUIT || (filterMin == 0 && filterMax == 0)) return true;
    return message.message >= filterMin && message.message <= filterMax;
}

// Callbacks posted by postThreadCallback and not yet run. DispatchMessageW runs only a payload found
// here, so a stray WM_THREAD_CALLBACK cannot make it jump anywhere.
class PendingCallbacks {
public:
    LPARAM add(std::function<void()> callback) {
        // The box's address is the payload; it stays in the set until take hands it out or it is
        // dropped.
        auto* box = new std::function<void()>(std::move(callback));
        std::lock_guard lock(mutex_);
        boxes_.insert(box);
        return reinterpret_cast<LPARAM>(box);
    }
    std::unique_ptr<std::function<void()>> take(LPARAM payload) {
        auto* box = reinterpret_cast<std::function<void()>*>(payload);
        std::lock_guard lock(mutex_);
        // Erase returns 0 for a payload never added or already taken, so each box is handed out at
        // most once and an unknown payload gives null.
        if (boxes_.erase(box) == 0) return nullptr;
        return std::unique_ptr<std::function<void()>>(box);
    }

private:
    std::mutex mutex_;
    std::unordered_set<std::function<void()>*> boxes_;
};

PendingCallbacks& pendingCallbacks() {
    static auto* instance = new PendingCallbacks;
    return *instance;
}

class QueueRegistry {
public:
    void add(DWORD tid, std::shared_ptr<MessageQueue> queue) {
        std::lock_guard lock(mutex_);
        queues_[tid] = std::move(queue);
    }
    void remove(DWORD tid) {
        std::shared_ptr<MessageQueue> queue;  // destroyed outside the lock
        std::lock_guard lock(mutex_);
        auto it = queues_.find(tid);
        if (it == queues_.end()) return;
        queue = std::move(it->second);
        queues_.erase(it);
    }
    std::shared_ptr<MessageQueue> find(DWORD tid) {
        std::lock_guard lock(mutex_);
        auto it = queues_.find(tid);
        return it == queues_.end() ? nullptr : it->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues_;
};

QueueRegistry& registry() {
    static auto* instance = new QueueRegistry;
    return *instance;
}

// Owns the calling thread's queue from its first use to the thread's end.
class ThreadQueue {
public:
    ThreadQueue() : tid_(GetCurrentThreadId()), queue_(std::make_shared<MessageQueue>()) {
        // Registered at once, so posts to this thread succeed from its first use of a queue; until
        // then they fail with ERROR_INVALID_THREAD_ID.
        registry().add(tid_, queue_);
    }
    ~ThreadQueue() { registry().remove(tid_); }
    const std::shared_ptr<MessageQueue>& queue() const { return queue_; }

private:
    DWORD tid_;
    std::shared_ptr<MessageQueue> queue_;
};

// The queue as one more object of a MsgWaitForMultipleObjectsEx: new input, or with
// MWMO_INPUTAVAILABLE any input at all.
class QueueInput : public Waitable {
public:
    QueueInput(std::shared_ptr<MessageQueue> queue, bool anyInput) : queue_(std::move(queue)), anyInput_(anyInput) {}
    int waitFd() const override { return queue_->waitFd(); }
    // With MWMO_INPUTAVAILABLE, messages already seen by an earlier take still satisfy the wait.
    bool tryAcquire() override { return queue_->tryAcquire() || (anyInput_ && queue_->hasMessages()); }

private:
    std::shared_ptr<MessageQueue> queue_;
    bool anyInput_;
};

// A watched descriptor reports once, until it is armed again.
epoll_event oneShotInput(int fd) {
    epoll_event event{};
    // EPOLLONESHOT disables the entry after one report until watch or wakeResting re-arms it with
    // EPOLL_CTL_MOD.
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.fd = fd;
    return event;
}

bool isThreadMessageFilter(HWND hwnd) {
    // Only null and (HWND)-1 are accepted; every other window handle fails.
    return hwnd == nullptr || hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
}

}  // namespace

MessageQueue::MessageQueue()
    : eventFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), epollFd_(epoll_create1(EPOLL_CLOEXEC)) {
    epoll_event posted{};
    posted.events = EPOLLIN;
    posted.data.fd = eventFd_;
    // On failure epollFd_ becomes -1; an eventfd that was made stays open until the destructor.
    if (eventFd_ < 0 || epollFd_ < 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, eventFd_, &posted) != 0) {
        if (epollFd_ >= 0) close(epollFd_);
        epollFd_ = -1;  // the queue cannot be waited on: messageQueueFd() reports it
    }
}

MessageQueue::~MessageQueue() {
    // Boxes of callback messages never taken are removed from PendingCallbacks here.
    for (const MSG& message : messages_)
        if (message.message == WM_THREAD_CALLBACK && !message.hwnd) pendingCallbacks().take(message.lParam);
    if (epollFd_ >= 0) close(epollFd_);
    if (eventFd_ >= 0) close(eventFd_);
}

bool MessageQueue::tryAcquire() {
    std::lock_guard lock(mutex_);
    // Resting watches are re-armed first: a wait looking at the queue lets them report again.
    wakeResting();
    collectWatched(true);
    return newInput_;
}

void MessageQueue::markNewInput() {
    // The eventfd is written only on the change from no new input to new input, and take reads it
    // back when it clears the flag.
    if (newInput_) return;
    newInput_ = true;
    const uint64_t one = 1;
    while (write(eventFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void MessageQueue::collectWatched(bool signal) {
    // With no armed watch, epoll could only report the eventfd, so nothing is collected.
    if (armed_ == 0) return;
    std::array<epoll_event, 16> events;
    int count;
    // Repeats while a full batch of 16 comes back.
    do {
        count = epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), 0);
        for (int i = 0; i < count; ++i) {
            int fd = events[i].data.fd;
            auto found = watched_.find(fd);
            if (found == watched_.end()) continue;  // the posting eventfd
            found->second.armed = false;
            --armed_;
            Watcher watcher = found->second.watcher;
            // The callback runs on the thread that dispatches it, through that thread's own queue.
            LPARAM callback = pendingCallbacks().add([fd, watcher] { currentQueue().runWatcher(fd, watcher); });
            messages_.push_back(MSG{nullptr, WM_THREAD_CALLBACK, 0, callback, GetTickCount(), {0, 0}});
            // take passes false: it looks at the messages at once, so no wake-up is raised.
            if (signal) markNewInput();
        }
    } while (count == static_cast<int>(events.size()));  // one-shot entries do not report twice
}

void MessageQueue::wakeResting() {
    if (resting_ == 0) return;
    for (auto& [fd, watch] : watched_) {
        if (!watch.resting) continue;
        watch.resting = false;
        epoll_event event = oneShotInput(fd);
        // Only a successful re-arm counts as armed; a failed one leaves the watch neither armed
        // nor resting.
        if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) == 0) {
            watch.armed = true;
            ++armed_;
        }
    }
    resting_ = 0;
}

bool MessageQueue::watch(int fd, std::function<void()> onReadable) {
    std::lock_guard lock(mutex_);
    epoll_event event = oneShotInput(fd);
    auto found = watched_.find(fd);
    if (epoll_ctl(epollFd_, found != watched_.end() ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) return false;
    // armed_ counts a watch once: it grows only for a new entry or one that was disarmed.
    if (found == watched_.end() || !found->second.armed) ++armed_;
    if (found != watched_.end() && found->second.resting) --resting_;
    // The new Watch starts armed and not resting, with a new watcher pointer, so a report already
    // collected for the old callback runs nothing.
    watched_[fd] = Watch{std::make_shared<std::function<void()>>(std::move(onReadable))};
    return true;
}

void MessageQueue::unwatch(int fd) {
    std::lock_guard lock(mutex_);
    auto found = watched_.find(fd);
    if (found == watched_.end()) return;
    if (found->second.armed) --armed_;
    if (found->second.resting) --resting_;
    watched_.erase(found);
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

// A report of a descriptor unwatched (or watched anew) since it was collected runs nothing.
void MessageQueue::runWatcher(int fd, const Watcher& watcher) {
    // A watch is matched by its watcher pointer, not just its descriptor.
    auto current = [&]() -> Watch* {
        auto found = watched_.find(fd);
        return found != watched_.end() && found->second.watcher == watcher ? &found->second : nullptr;
    };
    {
        std::lock_guard lock(mutex_);
        if (!current()) return;
    }
    (*watcher)();
    std::lock_guard lock(mutex_);
    Watch* watch = current();
    // A watch re-armed meanwhile, or already resting, is left alone; otherwise it rests until a
    // wait or an empty take re-arms it.
    if (!watch || watch->armed || watch->resting) return;
    watch->resting = true;
    ++resting_;
}

void MessageQueue::post(const MSG& message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    markNewInput();
}

void MessageQueue::postQuit(int exitCode) {
    std::lock_guard lock(mutex_);
    quitPosted_ = true;
    quitCode_ = exitCode;
    markNewInput();
}

bool MessageQueue::take(MSG& message, UINT filterMin, UINT filterMax, bool remove) {
    std::lock_guard lock(mutex_);
    collectWatched(false);  // seen at once: no wake-up to raise and drain again
    // Reading the non-blocking eventfd resets its counter, so the epoll set is no longer readable
    // for posted input.
    if (newInput_) {
        newInput_ = false;
        uint64_t drained;
        while (read(eventFd_, &drained, sizeof drained) < 0 && errno == EINTR) {
        }
    }
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (!passes(*it, filterMin, filterMax)) continue;
        message = *it;
        // The first passing message is taken; earlier ones that fail the filter stay where they
        // are.
        if (remove) messages_.erase(it);
        return true;
    }
    if (!quitPosted_) {
        // Resting watches re-arm only when nothing is left, so a loop of take calls ends before a
        // readable descriptor reports again.
        wakeResting();
        return false;
    }
    message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, GetTickCount(), {0, 0}};
    // Quit comes after every passing message; without PM_REMOVE it keeps being reported.
    if (remove) quitPosted_ = false;
    return true;
}

bool MessageQueue::hasMessages() {
    std::lock_guard lock(mutex_);
    return quitPosted_ || !messages_.empty();
}

namespace {
thread_local std::unique_ptr<ThreadQueue> threadQueue;
}  // namespace

std::shared_ptr<MessageQueue> currentQueuePointer() {
    if (!threadQueue) threadQueue = std::make_unique<ThreadQueue>();
    return threadQueue->queue();
}

// Only the registry entry goes here; holders of the shared pointer, such as a QueueInput, keep the
// queue alive.
void endThreadQueue() { threadQueue.reset(); }

MessageQueue& currentQueue() { return *currentQueuePointer(); }

}  // namespace win::sync

using win::sync::currentQueue;

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    // The shared pointer keeps the queue alive during the post even if its thread ends meanwhile.
    auto queue = win::sync::registry().find(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    queue->post(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}});
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostThreadMessageW(threadId, message, wParam, lParam);
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    auto& queue = currentQueue();
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!win::sync::isThreadMessageFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only the PM_REMOVE bit decides removal.
    return queue.take(*msg, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    return PeekMessageW(msg, hwnd, filterMin, filterMax, removeFlags);
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    auto& queue = currentQueue();
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!win::sync::isThreadMessageFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    // Sleeps in poll on the epoll set until a post or a watched descriptor makes it readable, then
    // tries again; only WM_QUIT returns FALSE.
    while (!queue.take(*msg, filterMin, filterMax, true)) {
        pollfd input{queue.waitFd(), POLLIN, 0};
        poll(&input, 1, -1);
    }
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    return GetMessageW(msg, hwnd, filterMin, filterMax);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
    // Only thread callback messages without a window run anything.
    if (!msg || msg->hwnd || msg->message != win::WM_THREAD_CALLBACK) return 0;
    if (auto callback = win::sync::pendingCallbacks().take(msg->lParam)) (*callback)();
    return 0;
}

LRESULT DispatchMessageA(const MSG* msg) { return DispatchMessageW(msg); }

void PostQuitMessage(int exitCode) { currentQueue().postQuit(exitCode); }

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
    auto queue = win::sync::currentQueuePointer();
    win::sync::Waitables objects;
    // A count equal to MAXIMUM_WAIT_OBJECTS fails, keeping a place for the queue as one more
    // object.
    if (count >= MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (!win::sync::resolveWaitables(count, handles, true, objects)) return WAIT_FAILED;
    // Only posted messages exist here; a mask without them waits on the handles alone.
    if (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE))
        objects.push_back(std::make_shared<win::sync::QueueInput>(queue, (flags & MWMO_INPUTAVAILABLE) != 0));
    // MWMO_WAITALL makes the queue one of the objects that must all be signalled.
    return win::sync::waitForObjects(objects, (flags & MWMO_WAITALL) != 0, milliseconds);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
    // waitAll maps to MWMO_WAITALL; no other flag is passed.
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

// -1 when the queue's epoll set could not be made.
int win::messageQueueFd() { return currentQueue().waitFd(); }

BOOL win::watchQueueInput(int fd, std::function<void()> onReadable) {
    // Fails when epoll_ctl refuses the descriptor.
    if (!currentQueue().watch(fd, std::move(onReadable))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void win::unwatchQueueInput(int fd) { currentQueue().unwatch(fd); }

BOOL win::postThreadCallback(DWORD threadId, std::function<void()> callback) {
    auto queue = sync::registry().find(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    // The callback is boxed and registered first; the message carries only the box's address.
    queue->post(MSG{nullptr, WM_THREAD_CALLBACK, 0, sync::pendingCallbacks().add(std::move(callback)),
                    GetTickCount(), {0, 0}});
    return TRUE;
}
