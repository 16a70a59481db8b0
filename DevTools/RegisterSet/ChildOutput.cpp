#include "ChildOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "win/files.h"

namespace {

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

ChildOutput::ChildOutput() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    ::fcntl(readEnd_, F_SETFL, O_NONBLOCK);
}

ChildOutput::~ChildOutput() {
    if (readEnd_ >= 0) ::close(readEnd_);
    if (writeEnd_ >= 0) ::close(writeEnd_);
}

void ChildOutput::attach() {
    ::close(readEnd_);
    ::dup2(writeEnd_, STDOUT_FILENO);
    ::dup2(writeEnd_, STDERR_FILENO);
}

HANDLE ChildOutput::writeHandle() const {
    int copy = ::fcntl(writeEnd_, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? nullptr : win::insertHandle(std::make_shared<win::FileObject>(copy));
}

void ChildOutput::pass(const char* data, size_t size) {
    size_t copying = std::min(size, kCopyLimit - copied_);
    if (copying > 0) {
        writeAll(STDERR_FILENO, data, copying);
        copied_ += copying;
        atLineStart_ = data[copying - 1] == '\n';
    }
    leftOut_ += size - copying;
}

void ChildOutput::endLine() {
    if (!atLineStart_) writeAll(STDERR_FILENO, "\n", 1);
    atLineStart_ = true;
}

void ChildOutput::reportLeftOut() {
    std::string line = "Output left out: " + std::to_string(leftOut_) + " bytes beyond the first " +
                       std::to_string(kCopyLimit) + "\n";
    writeAll(STDERR_FILENO, line.data(), line.size());
}

bool ChildOutput::copyChunk() {
    char chunk[4096];
    ssize_t got;
    do got = ::read(readEnd_, chunk, sizeof chunk);
    while (got < 0 && errno == EINTR);
    if (got > 0) pass(chunk, static_cast<size_t>(got));
    return got > 0 || (got < 0 && errno == EAGAIN);
}

void ChildOutput::copyWaiting() {
    int waiting = 0;
    if (::ioctl(readEnd_, FIONREAD, &waiting) != 0) return;
    char chunk[4096];
    while (waiting > 0) {
        ssize_t got = ::read(readEnd_, chunk, std::min(sizeof chunk, static_cast<size_t>(waiting)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        pass(chunk, static_cast<size_t>(got));
        waiting -= static_cast<int>(got);
    }
}

bool ChildOutput::copyUntilEnded(int endFd, const std::function<bool()>& hasEnded, Clock::time_point deadline) {
    // The child holds the write end from here on.
    ::close(writeEnd_);
    writeEnd_ = -1;
    const long long step = endFd >= 0 ? 60'000 : kEndCheckInterval.count();
    bool ended = false, open = true;
    while (!ended) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // poll passes over a negative descriptor.
        pollfd watched[2] = {{endFd, POLLIN, 0}, {open ? readEnd_ : -1, POLLIN, 0}};
        int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, step)));
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && watched[1].revents) open = copyChunk();
        ended = endFd >= 0 ? ready > 0 && watched[0].revents : hasEnded();
    }
    if (open) copyWaiting();
    endLine();
    if (leftOut_ > 0) reportLeftOut();
    return ended;
}
