#include "signal_cell.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win::sync {

void SignalRecord::initialise() {
    std::memset(this, 0, sizeof *this);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

LevelFd::~LevelFd() {
    if (fd_ >= 0) close(fd_);
}

void LevelFd::write() {
    const uint64_t one = 1;
    while (::write(fd_, &one, unitBytes_) < 0 && errno == EINTR) {
    }
}

uint32_t LevelFd::drain() {
    // One read empties the descriptor: an eventfd's counter, or a FIFO's few bytes.
    unsigned char buffer[64];
    ssize_t got;
    while ((got = read(fd_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return 0;
    if (unitBytes_ == 1) return static_cast<uint32_t>(got);
    uint64_t counter;
    std::memcpy(&counter, buffer, sizeof counter);
    return static_cast<uint32_t>(counter);
}

void SignalCell::raise() {
    __atomic_fetch_add(&record().unitsRaised, 1, __ATOMIC_SEQ_CST);
    level().write();
}

RecordLock::RecordLock(SignalCell& cell, bool (*isSignalled)(const SignalRecord&))
    : cell_(cell), record_(cell.record()) {
    if (pthread_mutex_lock(&record_.lock) == EOWNERDEAD) {
        lower();
        raise_ = isSignalled(record_);
        pthread_mutex_consistent(&record_.lock);
    }
}

RecordLock::~RecordLock() {
    pthread_mutex_unlock(&record_.lock);
    if (raise_) cell_.raise();
}

void RecordLock::lower() { record_.unitsLowered += cell_.level().drain(); }

void RecordLock::dropStaleUnits() {
    if (__atomic_load_n(&record_.unitsRaised, __ATOMIC_SEQ_CST) != record_.unitsLowered) lower();
}

}  // namespace win::sync
