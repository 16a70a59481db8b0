// A thread's message queue. As a Waitable it stands for "input the thread has not looked at yet",
// which is what MsgWaitForMultipleObjects waits for.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "win/sync.h"

namespace win::sync {

class MessageQueue : public Waitable {
public:
    MessageQueue();
    ~MessageQueue() override;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    int waitFd() const override { return fd_; }
    bool tryAcquire() override;  // true while there is unseen input

    void post(const MSG& message);
    void postQuit(int exitCode);
    // The first message that passes the filter (WM_QUIT always does), removed if asked. Marks the
    // queue's input as seen.
    bool take(MSG& message, UINT filterMin, UINT filterMax, bool remove);
    bool hasMessages();

private:
    void markNewInput();  // under mutex_

    std::mutex mutex_;
    std::deque<MSG> messages_;
    bool quitPosted_ = false;
    int quitCode_ = 0;
    bool newInput_ = false;
    int fd_;
};

// The calling thread's queue, created on first use; it goes when the thread ends.
MessageQueue& currentQueue();
std::shared_ptr<MessageQueue> currentQueuePointer();
// Called as a thread ends: posting to it fails from now on.
void endThreadQueue();

}  // namespace win::sync
