// A thread's message queue. As a Waitable it stands for "input the thread has not looked at yet",
// which is what MsgWaitForMultipleObjects waits for. Its descriptor is an epoll set of the posting
// eventfd and the watched descriptors, so one poll of it sees both.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "win/sync.h"

namespace win::sync {

class MessageQueue : public Waitable {
public:
    MessageQueue();
    ~MessageQueue() override;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    int waitFd() const override { return epollFd_; }
    bool tryAcquire() override;  // true while there is unseen input

    void post(const MSG& message);
    void postQuit(int exitCode);
    // The first message that passes the filter (WM_QUIT always does), removed if asked. Marks the
    // queue's input as seen.
    bool take(MSG& message, UINT filterMin, UINT filterMax, bool remove);
    bool hasMessages();

    // See win::watchQueueInput. The descriptor reports once, then again after its callback returns: to a wait at
    // once, to take() only once take() has found nothing else or a wait has looked at the queue, so a loop of
    // take() calls ends between two reports of a descriptor that is readable again at once.
    bool watch(int fd, std::function<void()> onReadable);
    void unwatch(int fd);

private:
    using Watcher = std::shared_ptr<std::function<void()>>;
    void markNewInput();     // under mutex_
    // Under mutex_: a callback message for each watched descriptor now readable; with signal, marked as
    // new input for waiters.
    void collectWatched(bool signal);
    void wakeResting();  // under mutex_: resting watches can report again
    void runWatcher(int fd, const Watcher& watcher);  // on the queue's thread

    std::mutex mutex_;
    std::deque<MSG> messages_;
    bool quitPosted_ = false;
    int quitCode_ = 0;
    bool newInput_ = false;
    int eventFd_;
    int epollFd_;
    struct Watch {
        Watcher watcher;
        bool armed = true;    // can report: not collected since it was (re-)armed
        bool resting = false;  // its callback ran: take() passes over it until the thread has waited
    };
    std::unordered_map<int, Watch> watched_;
    size_t armed_ = 0;  // watches armed: with none, there is nothing to collect
    size_t resting_ = 0;
};

// The calling thread's queue, created on first use; it goes when the thread ends.
MessageQueue& currentQueue();
std::shared_ptr<MessageQueue> currentQueuePointer();
// Called as a thread ends: posting to it fails from now on.
void endThreadQueue();

}  // namespace win::sync
