/*
 * A reader polls its socket with a non-blocking one-byte peek for up to 80 microseconds. Four
 * missed windows in a row start a rest: the next 64 waits return false at once without polling,
 * and then polling resumes.
 */
#include "message_spin.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace win::com {
namespace {

constexpr auto window = std::chrono::microseconds(80);
constexpr unsigned missesBeforeResting = 4;
constexpr unsigned restingWaits = 64;

}  // namespace

bool MessageSpin::awaitReadable(int fd) {
    if (resting_) {
        --resting_;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + window;
    do {
        char first;
        ssize_t n = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {  // data, end or failure: the read sees which
            misses_ = 0;
            return true;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    if (++misses_ == missesBeforeResting) {
        misses_ = 0;
        resting_ = restingWaits;
    }
    return false;
}

}  // namespace win::com
