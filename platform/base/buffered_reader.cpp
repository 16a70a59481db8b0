#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "win/base.h"

namespace win {

bool receiveAll(int fd, void* data, size_t size) {
    auto out = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, out, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

BufferedReader::BufferedReader(size_t capacity)
    : buffer_(std::make_unique_for_overwrite<uint8_t[]>(capacity)), capacity_(capacity) {}

bool BufferedReader::fill(int fd, size_t count) {
    if (start_ == end_) start_ = end_ = 0;
    while (end_ - start_ < count) {
        if (capacity_ - start_ < count) {  // what is left moves to the front
            std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        ssize_t n = ::recv(fd, buffer_.get() + end_, capacity_ - end_, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        end_ += static_cast<size_t>(n);
    }
    return true;
}

bool BufferedReader::take(int fd, void* out, size_t count) {
    const size_t fromBuffer = std::min(count, end_ - start_);
    if (fromBuffer > 0) std::memcpy(out, buffer_.get() + start_, fromBuffer);
    start_ += fromBuffer;
    return receiveAll(fd, static_cast<uint8_t*>(out) + fromBuffer, count - fromBuffer);
}

bool BufferedReader::take(int fd, std::vector<uint8_t>& out, size_t count) {
    out.clear();
    while (out.size() < count) {
        const size_t have = out.size();
        const size_t step = std::min(count - have, std::max(have, capacity_));
        out.resize(have + step);
        if (!take(fd, out.data() + have, step)) return false;
    }
    return true;
}

}  // namespace win
