// A child's standard output and standard error (a registration child's, a registrar's): a pipe of its own,
// copied to RegisterSet's standard error while the child runs. A process that the child leaves behind holds
// that pipe, never RegisterSet's own output, which a caller may read to its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "win/base.h"

class ChildOutput {
public:
    using Clock = std::chrono::steady_clock;

    // What one child's output may put on standard error; the rest is read and left out.
    static constexpr size_t kCopyLimit = 1 << 20;
    // Without a descriptor that shows the child's end, how often the copy asks whether it has ended.
    static constexpr std::chrono::milliseconds kEndCheckInterval{50};

    ChildOutput();
    ~ChildOutput();
    ChildOutput(const ChildOutput&) = delete;
    ChildOutput& operator=(const ChildOutput&) = delete;

    explicit operator bool() const { return readEnd_ >= 0; }
    // In a forked child: standard output and standard error into the pipe.
    void attach();
    // For a child that CreateProcessW starts: a new handle of the write end, to give as its standard output
    // and standard error; null when none can be made. The caller closes it once the child has started.
    HANDLE writeHandle() const;
    // In RegisterSet once the child has started: copies the child's output until the child has ended (true)
    // or the deadline has passed (false), then what waits in the pipe; what a process left behind writes later
    // is not read. `endFd` becomes readable when the child ends (its pidfd); where there is none (-1),
    // `hasEnded` is asked every kEndCheckInterval. Past kCopyLimit bytes the output is still read, so that the
    // child never blocks on a full pipe, but left out, and a last line says how many bytes were. A copy that
    // does not end a line is ended with a newline, so that what follows starts a line of its own.
    bool copyUntilEnded(int endFd, const std::function<bool()>& hasEnded, Clock::time_point deadline);

private:
    // Copies one read's worth from the pipe; false once nothing more can come.
    bool copyChunk();
    // Copies the bytes waiting in the pipe now, and no more.
    void copyWaiting();
    // Writes what fits under kCopyLimit to standard error and counts the rest as left out.
    void pass(const char* data, size_t size);
    // Ends the last line copied, where it has no newline of its own.
    void endLine();
    void reportLeftOut();

    int readEnd_ = -1;
    int writeEnd_ = -1;
    size_t copied_ = 0;
    unsigned long long leftOut_ = 0;
    bool atLineStart_ = true;  // the last byte copied ended a line
};
