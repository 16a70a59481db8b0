#include "units.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "thread_ids.h"

namespace win::sync {
namespace {

// A thread that has ended but whose process is not reaped yet still takes signals; its state tells.
bool threadIsZombie(pid_t pid, pid_t tid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    const std::string_view stat(text, static_cast<size_t>(got));
    const size_t nameEnd = stat.rfind(')');  // the command name may hold anything
    if (nameEnd == std::string_view::npos || nameEnd + 2 >= stat.size()) return false;
    const char state = stat[nameEnd + 2];
    return state == 'Z' || state == 'X';
}

bool owns(const SignalRecord& record, Taker taker) {
    return record.count > 0 && record.ownerPid == taker.pid && record.ownerTid == taker.tid;
}

}  // namespace

Taker callingThread() { return {thisProcessId(), thisThreadId()}; }

bool threadIsGone(pid_t pid, pid_t tid) {
    if (pid <= 0 || tid <= 0) return true;
    if (syscall(SYS_tgkill, pid, tid, 0) != 0) return errno == ESRCH;
    return threadIsZombie(pid, tid);
}

bool canTake(const SignalRecord& record, Taker taker) {
    if (static_cast<ObjectType>(record.type) != ObjectType::Mutex) return isSignalled(record);
    return record.count == 0 || owns(record, taker) || threadIsGone(record.ownerPid, record.ownerTid);
}

bool takesAbandoned(const SignalRecord& record, Taker taker) {
    return static_cast<ObjectType>(record.type) == ObjectType::Mutex && !owns(record, taker) &&
           (record.count > 0 || record.abandoned != 0);
}

void takeUnit(RecordLock& lock, Taker taker) {
    SignalRecord& record = lock.record();
    switch (static_cast<ObjectType>(record.type)) {
    case ObjectType::Event:
        if (!record.manualReset) record.count = 0;
        break;
    case ObjectType::Semaphore: --record.count; break;
    case ObjectType::Mutex:
        if (owns(record, taker)) {
            ++record.count;
            return;
        }
        record.count = 1;
        record.ownerPid = taker.pid;
        record.ownerTid = taker.tid;
        record.abandoned = 0;
        break;
    default: return;
    }
    if (!isSignalled(record)) lock.lower();
}

}  // namespace win::sync
