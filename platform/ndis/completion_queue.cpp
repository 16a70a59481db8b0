#include "ndis_internal.h"

namespace win::ndis {

CompletionQueue::CompletionQueue() : thread_([this] { run(); }) {}

CompletionQueue::~CompletionQueue() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CompletionQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(lock_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void CompletionQueue::run() {
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        if (work_.empty()) return;
        std::function<void()> work = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

void atDispatchLevel(const std::function<void()>& fn) {
    KIRQL previous;
    KeRaiseIrql(DISPATCH_LEVEL, &previous);
    fn();
    KeLowerIrql(previous);
}

}  // namespace win::ndis
