/*
 * Rings and empties the eventfd doorbells that waits poll on.
 */
#include "doorbells.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace win::sync {

void ringDoorbell(int fd) {
    const uint64_t one = 1;
    // Only an interrupted write is retried; any other failure is left as it is.
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void drainDoorbell(int fd) {
    unsigned char buffer[64];
    // Reads until the read fails, which for a non-blocking eventfd happens once its count is zero.
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace win::sync
