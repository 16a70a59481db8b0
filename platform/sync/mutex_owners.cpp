#include "mutex_owners.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "thread_ids.h"

namespace win::sync {

// A process's descriptor.
class WatchedProcess {
public:
    explicit WatchedProcess(int pidfd) : pidfd_(pidfd) {}
    ~WatchedProcess() { close(pidfd_); }
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    int pidfd() const { return pidfd_; }
    bool hasEnded() const {
        pollfd ended{pidfd_, POLLIN, 0};
        return poll(&ended, 1, 0) > 0;
    }

private:
    int pidfd_;
};

namespace {

// The descriptors of the processes the waits of this process watch, by process id: one for all the waits. One whose
// process has ended is replaced, the id being perhaps another process's by now.
std::shared_ptr<const WatchedProcess> processWatched(pid_t pid) {
    static auto* mutex = new std::mutex;  // never freed: waits may still end while static objects go
    static auto* watched = new std::map<pid_t, std::weak_ptr<const WatchedProcess>>;
    std::lock_guard lock(*mutex);
    std::weak_ptr<const WatchedProcess>& entry = (*watched)[pid];
    if (auto known = entry.lock(); known && !known->hasEnded()) return known;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return nullptr;
    auto opened = std::make_shared<const WatchedProcess>(pidfd);
    entry = opened;
    std::erase_if(*watched, [](const auto& other) { return other.second.expired(); });
    return opened;
}

}  // namespace

std::vector<int> MutexOwners::descriptors() const {
    std::vector<int> fds;
    for (const auto& process : processes_) fds.push_back(process->pidfd());
    return fds;
}

void MutexOwners::read(std::span<SyncObject* const> objects, const ObjectSet& looked) {
    owned_.clear();
    processes_.clear();
    unwatched_ = ended_ = false;
    for (size_t i = 0; i < objects.size(); ++i)
        if (looked[i]) watch(objects[i]);
}

// The descriptor is opened before the owner is looked for: when the owning thread still runs after, the descriptor is
// of its process, not of another that has its id since.
void MutexOwners::watch(SyncObject* object) {
    auto* mutex = dynamic_cast<MutexObject*>(object);
    const std::optional<Taker> owner = mutex ? mutex->otherOwner() : std::nullopt;
    if (!owner || owner->pid == thisProcessId()) return;
    owned_.push_back({mutex, *owner});
    auto process = processWatched(owner->pid);
    if (threadIsGone(owner->pid, owner->tid)) ended_ = true;
    else if (!process) unwatched_ = true;
    else processes_.push_back(std::move(process));
}

bool MutexOwners::changedHands() const {
    return std::ranges::any_of(owned_, [](const Owned& owned) {
        const std::optional<Taker> now = owned.mutex->otherOwner();
        return !now || now->pid != owned.owner.pid || now->tid != owned.owner.tid;
    });
}

}  // namespace win::sync
