// Events, semaphores and mutexes over a SignalCell, and how their handles are made.
#pragma once

#include <functional>
#include <memory>

#include "signal_cell.h"
#include "win/base.h"
#include "win/text.h"

namespace win::sync {

class SyncObject : public Waitable {
public:
    explicit SyncObject(std::shared_ptr<SignalCell> cell) : cell_(std::move(cell)) {}
    int waitFd() const override { return cell_->level().fd(); }

protected:
    SignalCell& cell() const { return *cell_; }
    const std::shared_ptr<SignalCell>& sharedCell() const { return cell_; }

private:
    std::shared_ptr<SignalCell> cell_;
};

class EventObject : public SyncObject {
public:
    using SyncObject::SyncObject;
    static constexpr ObjectType kType = ObjectType::Event;
    static bool isSignalled(const SignalRecord& record) { return record.count != 0; }
    bool tryAcquire() override;
    void undoAcquire() override;
    void set();
    void reset();
};

class SemaphoreObject : public SyncObject {
public:
    using SyncObject::SyncObject;
    static constexpr ObjectType kType = ObjectType::Semaphore;
    static bool isSignalled(const SignalRecord& record) { return record.count > 0; }
    bool tryAcquire() override;
    void undoAcquire() override;
    // False with the error set when the count would pass the maximum.
    bool release(LONG count, LONG* previous);
};

class MutexObject : public SyncObject {
public:
    using SyncObject::SyncObject;
    static constexpr ObjectType kType = ObjectType::Mutex;
    static bool isSignalled(const SignalRecord& record) { return record.count == 0; }
    bool tryAcquire() override;
    void undoAcquire() override;
    bool takeAbandoned() override;
    // False with ERROR_NOT_OWNER unless the calling thread owns it. `stillAbandoned` gives back an
    // abandoned mutex that a wait for all took and had to return.
    bool release(bool stillAbandoned = false);
    // True while another thread, of any process, owns it; a wait then looks again now and then,
    // since a process that is killed leaves no trace in the descriptor.
    bool ownedElsewhere();
    // For a mutex just created owned by the calling thread: the thread's end abandons it.
    void registerOwner();

private:
    bool lastAcquireAbandoned_ = false;
};

// A new handle for a new or existing object of that kind. `initialise` sets up a new object's record
// and says whether it starts signalled. Sets ERROR_ALREADY_EXISTS when the name existed, else 0.
template <class Object>
HANDLE createSyncHandle(LPCWSTR name, const std::function<bool(SignalRecord&)>& initialise,
                        std::shared_ptr<Object>* created = nullptr);
// A new handle for an existing named object of that kind.
template <class Object>
HANDLE openSyncHandle(LPCWSTR name);

// Calls `call` with the UTF-16 form of a narrow name (null stays null).
template <class Call>
auto withWideName(LPCSTR name, Call call) {
    if (!name) return call(nullptr);
    std::u16string wide = toUtf16(name);
    return call(wide.c_str());
}

}  // namespace win::sync
