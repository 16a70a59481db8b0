/*
 * Watches the folder that holds a log's store file with inotify on a background thread, and
 * signals a kernel event whenever a file whose name starts with the store's name changes, except
 * the shared-memory index. start opens the inotify descriptor and an eventfd used only to stop the
 * thread, and the constructor then launches the thread. The destructor writes to the eventfd so
 * the poll in run returns, joins the thread, and only then closes both descriptors. All the
 * inotify events drained after one wakeup collapse into at most one signal.
 */
#include "change_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "win/sync.h"

namespace win::evt {

std::unique_ptr<ChangeWatcher> ChangeWatcher::start(const std::filesystem::path& storeFile,
                                                    std::shared_ptr<win::KernelObject> event) {
    int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The watch is on the parent folder rather than on the file, so the -wal and -journal files
    // beside the store are seen too.
    if (inotifyFd < 0 || stopFd < 0 ||
        inotify_add_watch(inotifyFd, storeFile.parent_path().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        if (inotifyFd >= 0) close(inotifyFd);
        if (stopFd >= 0) close(stopFd);
        // Every failure here is reported as ERROR_NOT_ENOUGH_QUOTA, whatever errno said.
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return nullptr;
    }
    return std::unique_ptr<ChangeWatcher>(
        new ChangeWatcher(inotifyFd, stopFd, storeFile.filename().string(), std::move(event)));
}

ChangeWatcher::ChangeWatcher(int inotifyFd, int stopFd, std::string storeName, std::shared_ptr<win::KernelObject> event)
    : inotifyFd_(inotifyFd), stopFd_(stopFd), storeName_(std::move(storeName)), event_(std::move(event)) {
    // The thread starts last, after every member that run reads has been set, and it captures
    // this, so the object must stay where it is.
    thread_ = std::thread([this] { run(); });
}

ChangeWatcher::~ChangeWatcher() {
    uint64_t one = 1;
    // Wakes run's poll through the stop descriptor; the descriptors are closed only after the
    // join, so the thread never polls a closed one.
    [[maybe_unused]] ssize_t n = write(stopFd_, &one, sizeof one);
    thread_.join();
    close(inotifyFd_);
    close(stopFd_);
}

void ChangeWatcher::run() {
    alignas(inotify_event) char buffer[4096];
    while (true) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // EINTR restarts the wait, but any other poll error ends the thread, and no further
        // changes are signalled after that.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop request wins over any inotify events that are pending at the same time.
        if (fds[1].revents) return;
        bool changed = false;
        ssize_t n;
        // Drains every queued event; on the nonblocking descriptor read returns -1 once the queue
        // is empty, which ends the loop.
        while ((n = read(inotifyFd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                auto event = reinterpret_cast<inotify_event*>(p);
                std::string_view name = event->len ? event->name : "";
                // The shared-memory index changes when readers open the store, not when the log does.
                if (name.starts_with(storeName_) && !name.ends_with("-shm")) changed = true;
                // Each record is the fixed header plus len bytes of padded name, so this steps to
                // the next record in the buffer.
                p += sizeof(inotify_event) + event->len;
            }
        }
        if (changed) signal();
    }
}

// The event is reached through a handle of our own for the moment of the call, so the caller may close theirs.
void ChangeWatcher::signal() {
    HANDLE handle = win::insertHandle(event_);
    SetEvent(handle);
    win::removeHandle(handle);
}

}  // namespace win::evt
